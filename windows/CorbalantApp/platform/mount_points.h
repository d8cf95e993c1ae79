// Which mount folders are in use, so the window offers only free drive letters.
#pragma once

#include <string>

namespace CorbalantApp {

// $XDG_RUNTIME_DIR, else the per-user folder under /tmp that the host uses in its place.
std::string RuntimeDir();

// True when the folder is a mount point, or cannot be examined for a reason other than its
// absence (a FUSE mount whose server died answers "not connected"): such a folder is not free.
bool IsMountFolderInUse(const std::string& folder);

}  // namespace CorbalantApp
