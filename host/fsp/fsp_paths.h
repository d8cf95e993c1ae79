// Levels of the paths the facility names: "/" separators, the root "/". A hidden name may also
// stand alone, without its folder.
#pragma once

#include <string>

namespace kxwin {

// The last level ("b" of "/a/b"); a name without a folder is itself.
inline std::string last_level(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The folder a path names its last level in ("/a" of "/a/b", "/" of "/a" and of "/"); empty for a
// name without a folder.
inline std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace kxwin
