/*
 * Finds the runtime folder and tests whether a mount folder is already taken.
 */
#include "platform/mount_points.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace CorbalantApp {

std::string RuntimeDir() {
  // The same folder the host mounts drive letters under.
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && *dir == '/') return dir;
  return "/tmp/lumetrax-runtime-" + std::to_string(getuid());
}

bool IsMountFolderInUse(const std::string& folder) {
  struct stat self {};
  if (stat(folder.c_str(), &self) != 0) return errno != ENOENT && errno != ENOTDIR;
  struct stat parent {};
  if (stat((folder + "/..").c_str(), &parent) != 0) return true;
  // A mount point's device differs from its parent's; equal inodes mean the folder is its own
  // parent, as "/" is.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace CorbalantApp
