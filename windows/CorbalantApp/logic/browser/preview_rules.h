// How the browser opens a file: its class by extension, how much of it is read, and how a text
// preview turns bytes into text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CorbalantApp {

enum class PreviewClass { Image, Text, Other };

inline constexpr uint64_t kImagePreviewLimit = 64u << 20;
inline constexpr uint64_t kTextPreviewLimit = 1u << 20;

// The part after the name's last '.', lower-cased; empty when the name has no '.'.
std::string FileExtension(std::string_view name);
PreviewClass PreviewClassOf(std::string_view name);
// The bytes read before a file of this class is shown: no size is tested first.
uint64_t PreviewReadLimit(PreviewClass previewClass);

// The text a preview shows: UTF-8 up to the first zero byte, each malformed or cut sequence
// replaced by U+FFFD.
std::string DecodePreviewText(std::string_view bytes);

}  // namespace CorbalantApp
