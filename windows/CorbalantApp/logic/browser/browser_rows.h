// What a row of the browser shows, which of its commands the selection enables, and where the
// folder above the shown one is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logic/browser/browser_item.h"

namespace CorbalantApp {

// Symbol-font code points of the two row glyphs.
inline constexpr char32_t kFolderGlyph = 0xE8B7;
inline constexpr char32_t kFileGlyph = 0xE8A5;

struct BrowserRow {
  char32_t glyph;
  std::string name;
  std::string sizeText;
  std::string timeText;
};

// A file's size in whole B, KiB or MiB, rounded down; a folder shows nothing.
std::string SizeText(const BrowserItem& item);
// Local time to the minute; nothing when the entry has no time.
std::string TimeText(int64_t mtime);
BrowserRow MakeBrowserRow(const BrowserItem& item);

// The commands the selection enables: export and delete need a selected row, rename and
// properties exactly one. The buttons test only the selection; the menu items, which also hold
// import and new folder, need the selected vault open as well.
struct SelectionCommandStates {
  bool exportAndDelete = false;
  bool renameAndProperties = false;
};
struct BrowserMenuStates {
  bool importAndNewFolder = false;
  SelectionCommandStates selection;
};
SelectionCommandStates BrowserButtonStates(size_t selectedRows);
BrowserMenuStates BrowserMenuStatesFor(bool vaultOpen, size_t selectedRows);

// The shown folder's parent ("/" above a top folder); the root has none and stays.
std::string ParentVaultFolder(std::string_view folder);
bool CanGoUp(std::string_view folder);

}  // namespace CorbalantApp
