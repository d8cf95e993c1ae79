// The recovery phrase's word list: 2048 distinct lower-case words in ascending byte order, so that a
// word's 11-bit index is its position and a lookup can search it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kx {

inline constexpr size_t kRecoveryWordCount = 2048;

extern const std::array<std::string_view, kRecoveryWordCount> recovery_words;

}  // namespace kx
