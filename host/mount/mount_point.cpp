/*
 * Turns a mount point into the directory to mount on. Text other than a two-character drive letter
 * passes through unchanged. A drive letter becomes a folder per user under the runtime dir, each
 * level made or checked by own_directory, and any failed step yields an empty string.
 */
#include "mount/mount_point.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace kxwin {
namespace {

bool is_drive_letter(const std::string& text) {
  return text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// A folder of ours: made 0700 when missing; an existing one must be a directory we own.
bool own_directory(const std::string& path) {
  // EEXIST passes an existing entry on to lstat, which refuses a symlink, a file or another user's
  // folder.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

std::string runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is ignored.
  if (xdg != nullptr && *xdg == '/') return xdg;
  const std::string fallback = "/tmp/lumetrax-runtime-" + std::to_string(getuid());
  return own_directory(fallback) ? fallback : std::string();
}

}  // namespace

std::string mount_directory(const std::string& mount_point) {
  if (!is_drive_letter(mount_point)) return mount_point;
  const std::string runtime = runtime_dir();
  if (runtime.empty()) return {};
  const std::string base = runtime + "/lumetrax";
  if (!own_directory(base)) return {};
  // The letter is uppercased: "d:" gives <runtime>/lumetrax/D.
  const std::string dir = base + "/" + static_cast<char>(std::toupper(static_cast<unsigned char>(mount_point[0])));
  return own_directory(dir) ? dir : std::string();
}

}  // namespace kxwin
