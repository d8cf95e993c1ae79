/*
 * Reads /proc/self/mountinfo to tell whether a directory is a mount point, and lists a directory
 * to tell whether it is empty.
 */
#include "fsp/mount_table.h"

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace kxwin {
namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as \ooo.
std::string unescape_octal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "/mnt/my\040dir" becomes "/mnt/my dir"; a backslash not followed by three octal digits is
    // kept as it is.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

bool is_mount_point(const std::string& dir) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, mount_point;
    if (!(fields >> id >> parent >> devno >> root >> mount_point)) continue;
    // The fifth field is the mount point; the match is exact, so "/mnt/x/" does not match
    // "/mnt/x".
    if (unescape_octal(mount_point) == dir) return true;
  }
  return false;
}

bool is_empty_directory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  // A path that cannot be opened as a directory counts as not empty.
  if (d == nullptr) return false;
  bool empty = true;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

}  // namespace kxwin
