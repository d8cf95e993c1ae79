/*
 * Turns BrowserItems into display rows, and decides which commands the selection enables and where
 * going up leads.
 */
#include "logic/browser/browser_rows.h"

#include "logic/texts.h"
#include "logic/browser/local_time_text.h"

namespace CorbalantApp {

std::string SizeText(const BrowserItem& item) {
  if (item.isDir) return {};
  // The thresholds are exact powers of two: 1,048,575 bytes shows as 1023 KiB, and 1,048,576 as 1
  // MiB.
  if (item.size >= (1u << 20)) return std::to_string(item.size >> 20) + texts::kSizeMiB;
  if (item.size >= (1u << 10)) return std::to_string(item.size >> 10) + texts::kSizeKiB;
  return std::to_string(item.size) + texts::kSizeBytes;
}

std::string TimeText(int64_t mtime) { return mtime > 0 ? LocalTimeText(mtime, texts::kRowTimeFormat) : std::string(); }

BrowserRow MakeBrowserRow(const BrowserItem& item) {
  return {item.isDir ? kFolderGlyph : kFileGlyph, item.name, SizeText(item), TimeText(item.mtime)};
}

SelectionCommandStates BrowserButtonStates(size_t selectedRows) {
  return {selectedRows != 0, selectedRows == 1};
}

BrowserMenuStates BrowserMenuStatesFor(bool vaultOpen, size_t selectedRows) {
  if (!vaultOpen) return {};
  return {true, BrowserButtonStates(selectedRows)};
}

std::string ParentVaultFolder(std::string_view folder) {
  const size_t slash = folder.rfind('/');
  // With no slash, or only a leading one, the parent is the root: "/docs" gives "/", while
  // "/docs/a" gives "/docs".
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(folder.substr(0, slash));
}

bool CanGoUp(std::string_view folder) { return folder != "/"; }

}  // namespace CorbalantApp
