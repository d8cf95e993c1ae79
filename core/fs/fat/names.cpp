// Path segments to long and short names, numbered short names, and walking a path.
#include <cstring>

#include "fs/fat/internal.h"
#include "fs/fat/unicode.h"
#include "fs/fat/walked_folders.h"

namespace kx::fat {
namespace {

constexpr uint8_t kLossy = NS_LOSS | NS_LFN;

bool is_separator(uint32_t c) { return c == '/' || c == '\\'; }

bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// Characters a name may not hold at all.
bool is_forbidden(uint32_t c) { return c < 0x80 && (c == 0x7F || std::strchr("*:<>|\"?", static_cast<int>(c))); }

// Case seen among a short name part's ASCII letters.
constexpr uint8_t kSawLower = 1;
constexpr uint8_t kSawUpper = 2;

// One character of a long name as a short-name byte; flags what was lost on the way.
uint8_t short_char(uint16_t wc, uint8_t* cf, uint8_t* seen) {
  if (wc >= 0x80) {
    *cf |= NS_LFN;
    wc = ff_uni2oem(wc, kCodePage);
    if (wc & 0x80) wc = sfn_upper(static_cast<uint8_t>(wc));
  }
  if (wc == 0 || std::strchr("+,;=[]", wc) != nullptr) {
    *cf |= kLossy;
    return '_';
  }
  if (wc >= 'A' && wc <= 'Z') {
    *seen |= kSawUpper;
  } else if (wc >= 'a' && wc <= 'z') {
    *seen |= kSawLower;
    wc -= 0x20;
  }
  return static_cast<uint8_t>(wc);
}

// Fills one part (body or extension) of the short name from the long name's units [from, to).
// Spaces and dots inside are dropped; characters beyond the part's size are lost.
uint8_t fill_short_part(const uint16_t* lfn, uint32_t from, uint32_t to, uint8_t* out, uint32_t size,
                        uint8_t* cf) {
  uint8_t seen = 0;
  uint32_t n = 0;
  for (uint32_t i = from; i < to; ++i) {
    const uint16_t wc = lfn[i];
    if (wc == ' ' || wc == '.') {
      *cf |= kLossy;
      continue;
    }
    if (n == size) {
      *cf |= kLossy;
      break;
    }
    // A surrogate pair is one character, and has no code page form.
    if (is_high_surrogate(wc) && i + 1 < to) ++i;
    out[n++] = short_char(wc, cf, &seen);
  }
  return seen;
}

}  // namespace

FRESULT create_name(DIR* dp, const char** path) {
  uint16_t* lfn = dp->obj.fs->lfnbuf;
  const char* p = *path;
  uint32_t di = 0;
  uint8_t cf = 0;

  // The long name: up to the end of the path or a separator.
  for (;;) {
    const char* before = p;
    const uint32_t uc = tchar2uni(&p);
    if (uc == 0xFFFFFFFF) return FR_INVALID_NAME;
    if (uc < 0x20) {
      p = before;
      cf = NS_LAST;
      break;
    }
    if (is_separator(uc)) {
      while (is_separator(static_cast<uint8_t>(*p))) ++p;
      if (static_cast<uint8_t>(*p) < 0x20) cf = NS_LAST;
      break;
    }
    if (is_forbidden(uc)) return FR_INVALID_NAME;
    if (uc >= 0x10000) {
      if (di >= kLfnUnits - 1) return FR_INVALID_NAME;
      lfn[di++] = static_cast<uint16_t>(uc >> 16);
    }
    if (di >= kLfnUnits - 1) return FR_INVALID_NAME;
    lfn[di++] = static_cast<uint16_t>(uc);
  }
  *path = p;

  while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) --di;
  lfn[di] = 0;
  if (di == 0) return FR_INVALID_NAME;

  // The short name, in directory form.
  uint8_t* sfn = dp->fn;
  std::memset(sfn, ' ', 11);
  uint32_t si = 0;
  while (lfn[si] == ' ') ++si;
  if (si > 0 || lfn[si] == '.') cf |= kLossy;
  uint32_t ext = di;  // the extension follows the last dot
  for (uint32_t i = di; i-- > si;) {
    if (lfn[i] == '.') {
      ext = i;
      break;
    }
  }
  const uint8_t body_case = fill_short_part(lfn, si, ext, sfn, 8, &cf);
  const uint8_t ext_case = ext < di ? fill_short_part(lfn, ext + 1, di, sfn + 8, 3, &cf) : 0;
  if (sfn[0] == DDEM) sfn[0] = RDDEM;

  if (body_case == (kSawLower | kSawUpper) || ext_case == (kSawLower | kSawUpper)) {
    cf |= NS_LFN;
  } else if (!(cf & NS_LFN)) {
    if (body_case == kSawLower) cf |= NS_BODY;
    if (ext_case == kSawLower) cf |= NS_EXT;
  }
  sfn[11] = cf;
  return FR_OK;
}

void gen_numname(uint8_t* dst, const uint8_t* src, const uint16_t* lfn, uint32_t seq) {
  std::memcpy(dst, src, 11);
  uint32_t n = seq;
  if (seq > 5) {
    // A hash of the long name keeps numbers apart once the simple ones are taken.
    uint32_t sreg = seq;
    for (const uint16_t* p = lfn; *p != 0; ++p) {
      uint32_t wc = *p;
      for (int bit = 0; bit < 16; ++bit) {
        sreg = (sreg << 1) + (wc & 1);
        wc >>= 1;
        if (sreg & 0x10000) sreg ^= 0x11021;
      }
    }
    n = sreg & 0xFFFF;
  }

  uint8_t suffix[8];
  uint32_t i = 7;
  do {
    const uint8_t d = static_cast<uint8_t>(n % 16);
    suffix[i--] = static_cast<uint8_t>(d < 10 ? '0' + d : 'A' + d - 10);
    n /= 16;
  } while (n != 0);
  suffix[i] = '~';

  uint32_t j = 0;  // the suffix follows the body, or ends at byte 8 when the body is too long
  while (j < i && dst[j] != ' ') ++j;
  for (uint32_t k = i; k < 8; ++k) dst[j++] = suffix[k];
  while (j < 8) dst[j++] = ' ';
}

FRESULT follow_path(DIR* dp, const char* path) {
  FATFS* fs = dp->obj.fs;
  while (is_separator(static_cast<uint8_t>(*path))) ++path;
  dp->obj.sclust = 0;
  if (static_cast<uint8_t>(*path) < 0x20) {  // the root itself
    dp->fn[11] = NS_NONAME;
    return dir_sdi(dp, 0);
  }
  const char* const whole = path;
  path = skip_walked_folder(fs, whole, &dp->obj.sclust);
  for (;;) {
    const char* const segment = path;
    FRESULT res = create_name(dp, &path);
    if (res != FR_OK) return res;
    res = dir_find(dp);
    const uint8_t ns = dp->fn[11];
    if (ns & NS_LAST) {
      if ((res == FR_OK || res == FR_NO_FILE) && segment != whole)
        remember_walked_folder(fs, whole, static_cast<size_t>(segment - whole), dp->obj.sclust);
      return res;
    }
    if (res != FR_OK) return res == FR_NO_FILE ? FR_NO_PATH : res;
    if (!(dp->obj.attr & AM_DIR)) return FR_NO_PATH;
    dp->obj.sclust = ld_clust(fs, dp->dir);
  }
}

}  // namespace kx::fat
