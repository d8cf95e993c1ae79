// What the system's mount table says about a directory.
#pragma once

#include <string>

namespace kxwin {

// True when `dir` (an absolute path) is a mount point of this process's mount namespace.
bool is_mount_point(const std::string& dir);
// True when `dir` is a directory with no entry but "." and "..".
bool is_empty_directory(const std::string& dir);

}  // namespace kxwin
