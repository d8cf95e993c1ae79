// One entry of a listed vault folder.
#pragma once

#include <cstdint>
#include <string>

namespace CorbalantApp {

struct BrowserItem {
  std::string name;  // the entry's long name, UTF-8
  bool isDir = false;
  bool readOnly = false;  // carried, not shown
  uint64_t size = 0;      // 0 for folders
  int64_t mtime = 0;      // Unix seconds; 0 when the entry has none
};

}  // namespace CorbalantApp
