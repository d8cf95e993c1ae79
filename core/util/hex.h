// Strict parsing of hexadecimal text into bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kx {

inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly two hex digits per byte, either case; signs, spaces and anything else are refused. On
// failure `out` is left as it was.
inline bool parse_hex(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (char c : text)
    if (hex_digit_value(c) < 0) return false;
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(hex_digit_value(text[2 * i]) << 4 | hex_digit_value(text[2 * i + 1]));
  return true;
}

}  // namespace kx
