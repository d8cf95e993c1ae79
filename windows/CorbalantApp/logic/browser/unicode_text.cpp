/*
 * Decodes UTF-8 one character at a time with U+FFFD for bad sequences, re-encodes code points,
 * counts and cuts text at character starts, and maps case through a private C.UTF-8 locale with an
 * ASCII fallback.
 */
#include "logic/browser/unicode_text.h"

#include <locale.h>
#include <wctype.h>

namespace CorbalantApp {
namespace {

// Continuation bytes have the form 10xxxxxx.
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The range the second byte of a sequence must fall in: narrower after E0, ED, F0 and F4, which
// would otherwise allow overlong forms, surrogates or code points past U+10FFFF.
void SecondByteRange(unsigned char lead, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead == 0xE0) *low = 0xA0;
  if (lead == 0xED) *high = 0x9F;
  if (lead == 0xF0) *low = 0x90;
  if (lead == 0xF4) *high = 0x8F;
}

// Unicode case mappings come from the C.UTF-8 locale, which every glibc installation carries; the
// process's own locale is left alone.
locale_t CaseLocale() {
  // Made once, on first use; newlocale gives 0 when the locale is missing, which both case
  // functions check.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

size_t DecodeUtf8(std::string_view text, size_t at, char32_t* out) {
  // at must lie inside text; the callers here loop only while at < size.
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    *out = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    *out = kReplacementCharacter;
    // Stray continuation bytes, C0, C1 and F5 to FF start no sequence and yield one U+FFFD each.
    return 1;
  }
  unsigned char low = 0, high = 0;
  SecondByteRange(lead, &low, &high);
  // For C3 A9, c starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) {
      *out = kReplacementCharacter;
      // Returning i consumes only the bytes that fitted: E2 82 followed by 'A' uses 2 bytes, and
      // 'A' is decoded next.
      return i;
    }
    const auto b = static_cast<unsigned char>(text[at + i]);
    const bool fits = i == 1 ? b >= low && b <= high : IsContinuation(b);
    if (!fits) {
      *out = kReplacementCharacter;
      return i;
    }
    c = (c << 6) | (b & 0x3F);
  }
  *out = c;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const size_t used = DecodeUtf8(text, at, &c);
    // U+FFFD stands for a malformed sequence unless the text holds that character itself.
    if (c == kReplacementCharacter && text.substr(at, used) != kEncodedReplacement) return false;
    at += used;
  }
  return true;
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  // A stray continuation byte adds nothing, and each malformed lead byte counts as one.
  for (char b : text) count += IsContinuation(static_cast<unsigned char>(b)) ? 0 : 1;
  return count;
}

std::string LeadingCharacters(std::string_view text, size_t mostCharacters) {
  size_t end = 0;
  for (size_t characters = 0; end < text.size(); ++end) {
    // Stops at the lead byte of character mostCharacters + 1: "héllo" with 2 keeps "hé", and with
    // 0 keeps nothing.
    if (!IsContinuation(static_cast<unsigned char>(text[end])) && characters++ == mostCharacters) break;
  }
  return std::string(text.substr(0, end));
}

std::string ShortenedText(std::string_view text, size_t mostBytes) {
  if (text.size() <= mostBytes) return std::string(text);
  size_t cut = mostBytes;
  while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

void AppendUtf8(std::string& out, char32_t c) {
  // Picks the encoding length by the size of the code point: 0xE9 becomes C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t ToUpperCase(char32_t c) {
  const locale_t locale = CaseLocale();
  // Without the locale, only ASCII letters change case.
  if (locale == static_cast<locale_t>(0)) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

char32_t ToLowerCase(char32_t c) {
  const locale_t locale = CaseLocale();
  if (locale == static_cast<locale_t>(0)) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

}  // namespace CorbalantApp
