/*
 * Classifies a file name by its lower-cased extension, picks how many bytes a preview reads for
 * that class, and decodes text bytes for display.
 */
#include "logic/browser/preview_rules.h"

#include <algorithm>
#include <array>

#include "logic/browser/unicode_text.h"

namespace CorbalantApp {
namespace {

constexpr std::array<std::string_view, 6> kImageExtensions = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
constexpr std::array<std::string_view, 9> kTextExtensions = {"txt",  "md",  "json", "csv", "log",
                                                             "xml", "yaml", "yml",  "ini"};

template <size_t N>
bool Holds(const std::array<std::string_view, N>& list, std::string_view extension) {
  // A plain comparison, so the extension must already be lower-cased.
  return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

std::string FileExtension(std::string_view name) {
  // Only the last dot counts: "archive.tar.gz" gives "gz", and "name." gives an empty extension.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = name.substr(dot + 1);
  std::string lower;
  for (size_t at = 0; at < extension.size();) {
    char32_t c = 0;
    at += DecodeUtf8(extension, at, &c);
    // Lower-cases each decoded character, so "JPG" matches "jpg"; malformed bytes become U+FFFD.
    AppendUtf8(lower, ToLowerCase(c));
  }
  return lower;
}

PreviewClass PreviewClassOf(std::string_view name) {
  const std::string extension = FileExtension(name);
  if (Holds(kImageExtensions, extension)) return PreviewClass::Image;
  if (Holds(kTextExtensions, extension)) return PreviewClass::Text;
  return PreviewClass::Other;
}

uint64_t PreviewReadLimit(PreviewClass previewClass) {
  // Other falls to the text limit of 1 MiB.
  return previewClass == PreviewClass::Image ? kImagePreviewLimit : kTextPreviewLimit;
}

std::string DecodePreviewText(std::string_view bytes) {
  // With no zero byte, find gives npos and the whole input stays.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    at += DecodeUtf8(bytes, at, &c);
    AppendUtf8(text, c);
  }
  return text;
}

}  // namespace CorbalantApp
