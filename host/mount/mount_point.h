// Where a mount point names: a drive letter "X:" is the directory <runtime dir>/lumetrax/X (made
// when missing); any other text is a directory as it stands.
#pragma once

#include <string>

namespace kxwin {

// The runtime dir is $XDG_RUNTIME_DIR, else a folder of the user's own under /tmp (mode 0700).
// Empty when the directory for a drive letter cannot be made.
std::string mount_directory(const std::string& mount_point);

}  // namespace kxwin
