// UTF-8 decoding that never fails and the simple case mappings of single characters, as the
// browser's name order and its preview rules need them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace CorbalantApp {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character that starts at text[at] into *out and returns the bytes it used (at least 1).
// A malformed or cut sequence gives U+FFFD for its longest valid beginning, so one bad byte never
// swallows the good ones after it.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t* out);
void AppendUtf8(std::string& out, char32_t c);
// Whether every byte of text belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The characters of text: every byte but the continuation bytes of a sequence counts one.
size_t CharacterCount(std::string_view text);
// The first mostCharacters characters of text.
std::string LeadingCharacters(std::string_view text, size_t mostCharacters);
// text as a message quotes it: whole up to mostBytes bytes, else cut where a character ends within
// them and followed by "…".
std::string ShortenedText(std::string_view text, size_t mostBytes);

// The platform's upper and lower case of one character; characters without a case stay as they are.
char32_t ToUpperCase(char32_t c);
char32_t ToLowerCase(char32_t c);

}  // namespace CorbalantApp
