// Directory walks and entries: positioning, growing, finding, reading, creating and removing
// entries with their long-name entries, and the file information of an entry.
#include <cstring>

#include "fs/fat/dir_index.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "fs/fat/unicode.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

// Where the 13 UTF-16 units of a long-name entry lie.
constexpr uint8_t kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr uint32_t kUnitsPerLfn = 13;
constexpr uint32_t kNone = 0xFFFFFFFF;

uint32_t lfn_start(const uint8_t* dir) { return ((dir[LDIR_Ord] & 0x3Fu) - 1) * kUnitsPerLfn; }

// Does this long-name fragment hold the wanted name's units, folded to upper case?
bool cmp_lfn(const uint16_t* lfnbuf, const uint8_t* dir) {
  if (load_le16(dir + LDIR_FstClusLO) != 0) return false;
  uint32_t i = lfn_start(dir);
  uint16_t wc = 1;  // the last unit seen; 0 once the name has ended
  for (uint8_t off : kLfnOffsets) {
    const uint16_t uc = load_le16(dir + off);
    if (wc != 0) {
      if (i >= kLfnUnits || ff_wtoupper(uc) != ff_wtoupper(lfnbuf[i++])) return false;
      wc = uc;
    } else if (uc != 0xFFFF) {
      return false;  // padding after the terminator
    }
  }
  // The last fragment must end the wanted name too.
  return !((dir[LDIR_Ord] & LLEF) && wc != 0 && i < kLfnUnits && lfnbuf[i] != 0);
}

bool is_label(uint8_t attr) { return (attr & ~AM_ARC) == AM_VOL; }

// Converts a UTF-16 name to UTF-8 into out (room bytes, terminator included); false when a
// surrogate is unpaired or the name does not fit.
bool lfn_to_utf8(const uint16_t* lfn, char* out, uint32_t room) {
  uint32_t i = 0;
  uint32_t high = 0;
  for (const uint16_t* p = lfn; *p != 0; ++p) {
    if (high == 0 && *p >= 0xD800 && *p <= 0xDBFF) {
      high = *p;
      continue;
    }
    const uint32_t n = put_utf(high << 16 | *p, out + i, room - 1 - i);
    if (n == 0) return false;
    i += n;
    high = 0;
  }
  if (high != 0) return false;
  out[i] = '\0';
  return true;
}

// The short name with its dot, from code page 437 to UTF-8; empty when a byte has no Unicode
// form or the result does not fit.
void sfn_to_utf8(const uint8_t* dir, char* out, uint32_t room) {
  uint32_t di = 0;
  bool dot = false;
  for (uint32_t si = 0; si < 11; ++si) {
    uint16_t c = dir[si];
    if (c == ' ') continue;
    if (si == 0 && c == RDDEM) c = DDEM;
    char piece[5];  // the dot before the extension, then one character
    uint32_t n = 0;
    if (si >= 8 && !dot) {
      piece[n++] = '.';
      dot = true;
    }
    const uint16_t wc = ff_oem2uni(c, kCodePage);
    const uint32_t u = wc == 0 ? 0 : put_utf(wc, piece + n, 4);
    if (u == 0 || di + n + u > room - 1) {
      out[0] = '\0';
      return;
    }
    std::memcpy(out + di, piece, n + u);
    di += n + u;
  }
  out[di] = '\0';
}

// Brings the current entry into the window and notes its attributes; FR_NO_FILE at the end mark.
FRESULT load_entry(DIR* dp) {
  FRESULT res = move_window(dp->obj.fs, dp->sect);
  if (res == FR_OK && dp->dir[DIR_Name] == 0) res = FR_NO_FILE;
  if (res == FR_OK) dp->obj.attr = dp->dir[DIR_Attr] & 0x3F;
  return res;
}

}  // namespace

// Copies this long-name fragment's units into the buffer, which holds at most 255 units and
// the terminator.
bool pick_lfn(uint16_t* lfnbuf, const uint8_t* dir) {
  if (load_le16(dir + LDIR_FstClusLO) != 0) return false;
  uint32_t i = lfn_start(dir);
  uint16_t wc = 1;
  for (uint8_t off : kLfnOffsets) {
    const uint16_t uc = load_le16(dir + off);
    if (wc != 0) {
      if (i >= kLfnUnits || (i == kLfnUnits - 1 && uc != 0)) return false;
      lfnbuf[i++] = wc = uc;
    } else if (uc != 0xFFFF) {
      return false;
    }
  }
  if ((dir[LDIR_Ord] & LLEF) && wc != 0) lfnbuf[i] = 0;
  return true;
}

void EntrySet::fragment(DIR* dp, bool units_ok) {
  const uint8_t* dir = dp->dir;
  uint8_t c = dir[LDIR_Ord];
  if (c & LLEF) {
    sum_ = dir[LDIR_Chksum];
    c &= static_cast<uint8_t>(~LLEF);
    ord_ = c;
    dp->blk_ofs = dp->dptr;
  }
  ord_ = (c == ord_ && sum_ == dir[LDIR_Chksum] && units_ok) ? static_cast<uint8_t>(ord_ - 1) : kNoMatch;
}

bool EntrySet::completes(const uint8_t* sfn) const { return ord_ == 0 && sum_ == sum_sfn(sfn); }

uint8_t sum_sfn(const uint8_t* dir) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + dir[i]);
  return sum;
}

void put_lfn(const uint16_t* lfn, uint8_t* dir, uint8_t ord, uint8_t sum) {
  dir[LDIR_Chksum] = sum;
  dir[DIR_Attr] = AM_LFN;
  dir[DIR_NTres] = 0;
  store_le16(dir + LDIR_FstClusLO, 0);
  uint32_t i = (ord - 1u) * kUnitsPerLfn;
  uint16_t wc = 0;
  for (uint8_t off : kLfnOffsets) {
    if (wc != 0xFFFF) wc = lfn[i++];
    store_le16(dir + off, wc);
    if (wc == 0) wc = 0xFFFF;  // the terminator, then padding
  }
  if (wc == 0xFFFF || lfn[i] == 0) ord |= LLEF;
  dir[LDIR_Ord] = ord;
}

FRESULT dir_sdi(DIR* dp, uint32_t ofs) {
  if (ofs >= MAX_DIR || ofs % SZDIRE != 0) return FR_INT_ERR;
  FATFS* fs = dp->obj.fs;
  dp->dptr = ofs;
  uint32_t clst = dp->obj.sclust;
  if (clst == 0 && fs->fs_type == FS_FAT32) clst = fs->dirbase;
  uint32_t sect;
  if (clst == 0) {  // the fixed root of FAT12/16
    if (ofs / SZDIRE >= fs->n_rootdir) return FR_INT_ERR;
    sect = fs->dirbase;
  } else {
    const uint32_t csz = uint32_t{fs->csize} * fs->ssize;
    if (ofs >= csz) {
      if (const DirIndex* index = dir_index_if_built(dp); index != nullptr && index->cluster(ofs / csz) != 0) {
        clst = index->cluster(ofs / csz);
        ofs %= csz;
      }
    }
    while (ofs >= csz) {
      clst = get_fat(&dp->obj, clst);
      if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
      if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
      ofs -= csz;
    }
    sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
  }
  dp->clust = clst;
  dp->sect = sect + ofs / fs->ssize;
  dp->dir = fs->win + ofs % fs->ssize;
  return FR_OK;
}

FRESULT dir_next(DIR* dp, int stretch) {
  FATFS* fs = dp->obj.fs;
  const uint32_t ofs = dp->dptr + SZDIRE;
  if (ofs >= MAX_DIR) dp->sect = 0;
  if (dp->sect == 0) return FR_NO_FILE;

  if (ofs % fs->ssize == 0) {
    ++dp->sect;
    if (dp->clust == 0) {  // fixed root: it never grows
      if (ofs / SZDIRE >= fs->n_rootdir) {
        dp->sect = 0;
        return FR_NO_FILE;
      }
    } else if ((ofs / fs->ssize & (fs->csize - 1u)) == 0) {  // cluster boundary
      uint32_t clst = get_fat(&dp->obj, dp->clust);
      if (clst <= 1) return FR_INT_ERR;
      if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
      if (clst >= fs->n_fatent) {  // end of the chain
        if (!stretch) {
          dp->sect = 0;
          return FR_NO_FILE;
        }
        clst = create_chain(&dp->obj, dp->clust);
        if (clst == 0) return FR_DENIED;
        if (clst == 1) return FR_INT_ERR;
        if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
        if (dir_clear(fs, clst) != FR_OK) return FR_DISK_ERR;
      }
      dp->clust = clst;
      dp->sect = clst2sect(fs, clst);
    }
  }
  dp->dptr = ofs;
  dp->dir = fs->win + ofs % fs->ssize;
  return FR_OK;
}

namespace {

// dir_alloc through the index: the free run is known, only growing the directory touches the disk.
FRESULT alloc_indexed(DIR* dp, DirIndex* index, uint32_t n_ent) {
  const uint32_t last = index->free_run_end(n_ent);
  if (uint64_t{last} * SZDIRE >= MAX_DIR) return FR_DENIED;
  FATFS* fs = dp->obj.fs;
  if (last < index->entries()) {
    const FRESULT res = dir_sdi(dp, last * SZDIRE);
    return res == FR_OK ? move_window(fs, dp->sect) : res;
  }
  FRESULT res = dir_sdi(dp, (index->entries() - 1) * SZDIRE);
  const uint32_t per_cluster = uint32_t{fs->csize} * fs->ssize / SZDIRE;
  while (res == FR_OK && dp->dptr < last * SZDIRE) {
    if ((res = dir_next(dp, 1)) != FR_OK) break;
    if (dp->clust != 0 && dp->dptr / SZDIRE % per_cluster == 0) index->add_cluster(dp->clust);
  }
  if (res == FR_OK) res = move_window(fs, dp->sect);
  return res == FR_NO_FILE ? FR_DENIED : res;
}

// dir_find through the index. A hit is checked against the entry on disk; *stale tells the
// caller that the index disagreed with it and was dropped.
FRESULT find_indexed(DIR* dp, const DirIndex& index, bool* stale) {
  *stale = false;
  uint32_t ofs = 0, blk_ofs = kNone;
  dp->blk_ofs = kNone;
  if (!index.find(dp, &ofs, &blk_ofs)) return FR_NO_FILE;
  FRESULT res = dir_sdi(dp, ofs);
  if (res == FR_OK) res = load_entry(dp);
  uint8_t sfn[11];
  if (res == FR_NO_FILE ||
      (res == FR_OK && (!index.short_name_at(ofs, sfn) || std::memcmp(dp->dir, sfn, sizeof sfn) != 0))) {
    *stale = true;
    dir_index_drop(dp->obj.fs, dp->obj.sclust);
    return FR_OK;
  }
  dp->blk_ofs = blk_ofs;
  return res;
}

}  // namespace

FRESULT dir_alloc(DIR* dp, uint32_t n_ent) {
  FATFS* fs = dp->obj.fs;
  FRESULT res;
  if (DirIndex* index = dir_index(dp, &res); index != nullptr && index->entries() > 0) {
    res = alloc_indexed(dp, index, n_ent);
    if (res != FR_OK) dir_index_drop(fs, dp->obj.sclust);
    return res;
  }
  if (res != FR_OK) return res;
  res = dir_sdi(dp, 0);
  uint32_t n = 0;
  while (res == FR_OK) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) break;
    if (dp->dir[DIR_Name] == DDEM || dp->dir[DIR_Name] == 0) {
      if (++n == n_ent) break;
    } else {
      n = 0;
    }
    res = dir_next(dp, 1);
  }
  return res == FR_NO_FILE ? FR_DENIED : res;
}

FRESULT dir_clear(FATFS* fs, uint32_t clst) {
  if (sync_window(fs) != FR_OK) return FR_DISK_ERR;
  const uint32_t sect = clst2sect(fs, clst);
  if (sect == 0) return FR_INT_ERR;
  fs->winsect = sect;
  std::memset(fs->win, 0, fs->ssize);
  return zero_sectors(fs, sect, fs->csize);
}

FRESULT dir_find(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  FRESULT res;
  if (const DirIndex* index = dir_index(dp, &res)) {
    bool stale = false;
    res = find_indexed(dp, *index, &stale);
    if (!stale) return res;
  }
  if (res != FR_OK) return res;
  res = dir_sdi(dp, 0);
  if (res != FR_OK) return res;
  EntrySet set;
  dp->blk_ofs = 0xFFFFFFFF;
  while ((res = load_entry(dp)) == FR_OK) {
    const uint8_t* dir = dp->dir;
    const uint8_t a = dp->obj.attr;
    if (dir[DIR_Name] == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
      set.reset();
      dp->blk_ofs = 0xFFFFFFFF;
    } else if (a == AM_LFN) {
      if (!(dp->fn[11] & NS_NOLFN)) set.fragment(dp, cmp_lfn(fs->lfnbuf, dir));
    } else {
      if (set.completes(dir)) break;  // the long name matched
      if (!(dp->fn[11] & NS_LOSS) && std::memcmp(dir, dp->fn, 11) == 0) break;
      set.reset();
      dp->blk_ofs = 0xFFFFFFFF;
    }
    if ((res = dir_next(dp, 0)) != FR_OK) break;
  }
  return res;
}

FRESULT dir_read(DIR* dp, int vol) {
  FATFS* fs = dp->obj.fs;
  FRESULT res = FR_NO_FILE;
  EntrySet set;
  while (dp->sect != 0 && (res = load_entry(dp)) == FR_OK) {
    const uint8_t* dir = dp->dir;
    const uint8_t a = dp->obj.attr;
    if (dir[DIR_Name] == DDEM || dir[DIR_Name] == '.' || static_cast<int>(is_label(a)) != vol) {
      set.reset();
    } else if (a == AM_LFN) {
      set.fragment(dp, pick_lfn(fs->lfnbuf, dir));
    } else {
      if (!set.completes(dir)) dp->blk_ofs = 0xFFFFFFFF;
      break;
    }
    if ((res = dir_next(dp, 0)) != FR_OK) break;
  }
  if (res != FR_OK) dp->sect = 0;
  return res;
}

namespace {

// The entries the name in dp->fn and the long-name buffer takes: its long-name fragments, if any,
// and its short entry.
uint32_t entries_for_name(const DIR* dp) {
  if (!(dp->fn[11] & NS_LFN)) return 1;
  const uint16_t* lfn = dp->obj.fs->lfnbuf;
  uint32_t len = 0;
  while (lfn[len] != 0) ++len;
  return (len + kUnitsPerLfn - 1) / kUnitsPerLfn + 1;
}

}  // namespace

FRESULT dir_make_room(const DIR* dp) {
  DIR probe = *dp;
  return dir_alloc(&probe, entries_for_name(dp));
}

FRESULT dir_register(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  if (dp->fn[11] & (NS_DOT | NS_NONAME)) return FR_INVALID_NAME;
  const uint16_t* lfn = fs->lfnbuf;
  uint32_t n_ent = entries_for_name(dp);

  uint8_t sn[12];
  std::memcpy(sn, dp->fn, 12);
  FRESULT res = FR_OK;
  if (sn[11] & NS_LOSS) {
    // A lossy short name gets the first free numbered form, looked up by short name only.
    dp->fn[11] = NS_NOLFN;
    uint32_t n;
    for (n = 1; n < 100; ++n) {
      gen_numname(dp->fn, sn, lfn, n);
      res = dir_find(dp);
      if (res != FR_OK) break;
    }
    if (n == 100) return FR_DENIED;
    if (res != FR_NO_FILE) return res;
    dp->fn[11] = sn[11];
  }

  res = dir_alloc(dp, n_ent);
  if (res == FR_OK) dp->blk_ofs = n_ent > 1 ? dp->dptr - (n_ent - 1) * SZDIRE : 0xFFFFFFFF;
  if (res == FR_OK && --n_ent != 0) {
    res = dir_sdi(dp, dp->dptr - n_ent * SZDIRE);
    if (res == FR_OK) {
      const uint8_t sum = sum_sfn(dp->fn);
      do {
        if ((res = move_window(fs, dp->sect)) != FR_OK) break;
        put_lfn(lfn, dp->dir, static_cast<uint8_t>(n_ent), sum);
        fs->wflag = 1;
        res = dir_next(dp, 0);
      } while (res == FR_OK && --n_ent != 0);
    }
  }
  if (res == FR_OK && (res = move_window(fs, dp->sect)) == FR_OK) {
    std::memset(dp->dir, 0, SZDIRE);
    std::memcpy(dp->dir + DIR_Name, dp->fn, 11);
    dp->dir[DIR_NTres] = dp->fn[11] & (NS_BODY | NS_EXT);
    fs->wflag = 1;
  }
  if (DirIndex* index = dir_index_if_built(dp)) {
    const uint32_t first = (dp->blk_ofs == kNone ? dp->dptr : dp->blk_ofs) / SZDIRE;
    if (res == FR_OK) index->registered(dp, first, dp->dptr / SZDIRE);
    else dir_index_drop(fs, dp->obj.sclust);
  }
  return res;
}

FRESULT dir_remove(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  const uint32_t last = dp->dptr;
  const uint32_t first = dp->blk_ofs == kNone ? last : dp->blk_ofs;
  if (DirIndex* index = dir_index_if_built(dp)) index->removed(first / SZDIRE, last / SZDIRE);
  FRESULT res = dp->blk_ofs == kNone ? FR_OK : dir_sdi(dp, dp->blk_ofs);
  while (res == FR_OK) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) break;
    dp->dir[DIR_Name] = DDEM;
    fs->wflag = 1;
    if (dp->dptr >= last) break;
    res = dir_next(dp, 0);
  }
  if (res != FR_OK) dir_index_drop(fs, dp->obj.sclust);
  return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void get_fileinfo(DIR* dp, FILINFO* fno) {
  fno->fname[0] = '\0';
  if (dp->sect == 0) return;
  const FATFS* fs = dp->obj.fs;
  const uint8_t* dir = dp->dir;

  if (dp->blk_ofs != 0xFFFFFFFF && !lfn_to_utf8(fs->lfnbuf, fno->fname, sizeof fno->fname)) {
    fno->fname[0] = '\0';
  }
  sfn_to_utf8(dir, fno->altname, sizeof fno->altname);

  if (fno->fname[0] == '\0') {  // no usable long name: the short name, in its stored case
    if (fno->altname[0] == '\0') {
      std::strcpy(fno->fname, "?");
    } else {
      uint8_t lower = NS_BODY;
      uint32_t i = 0;
      for (const char* p = fno->altname; *p != '\0'; ++p, ++i) {
        char c = *p;
        if (c == '.') lower = NS_EXT;
        if (c >= 'A' && c <= 'Z' && (dir[DIR_NTres] & lower)) c = static_cast<char>(c + 0x20);
        fno->fname[i] = c;
      }
      fno->fname[i] = '\0';
    }
    if (!(dir[DIR_NTres] & (NS_BODY | NS_EXT))) fno->altname[0] = '\0';
  }

  fno->fattrib = dir[DIR_Attr] & 0x3F;
  fno->fsize = load_le32(dir + DIR_FileSize);
  fno->ftime = load_le16(dir + DIR_ModTime);
  fno->fdate = load_le16(dir + DIR_ModDate);
  fno->crtime = load_le16(dir + DIR_CrtTime);
  fno->crdate = load_le16(dir + DIR_CrtDate);
  fno->dir_clust = dp->obj.sclust;
  fno->dir_ofs = dp->dptr;
}

}  // namespace kx::fat
