#include "logic/browser/browser_order.h"

#include <algorithm>
#include <string>

#include "logic/browser/unicode_text.h"

namespace CorbalantApp {
namespace {

// The UTF-16 units of a name with every character of the basic plane upper-cased. Characters
// beyond it stay as their surrogate pairs, which have no case.
std::u16string FoldedUtf16(std::string_view name) {
  std::u16string units;
  units.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    char32_t c = 0;
    at += DecodeUtf8(name, at, &c);
    if (c < 0x10000) {
      units += static_cast<char16_t>(ToUpperCase(c));
    } else {
      c -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (c >> 10));
      units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return units;
}

}  // namespace

int CompareNamesIgnoringCase(std::string_view a, std::string_view b) {
  return FoldedUtf16(a).compare(FoldedUtf16(b));
}

void SortBrowserItems(std::vector<BrowserItem>& items) {
  struct Keyed {
    bool isDir;
    std::u16string key;
    BrowserItem item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.push_back({item.isDir, FoldedUtf16(item.name), std::move(item)});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.isDir != b.isDir) return a.isDir;
    return a.key < b.key;
  });
  for (size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].item);
}

}  // namespace CorbalantApp
