// Process identity from /proc: the start time of /proc/PID/stat and the image /proc/PID/exe names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mount/caller_identity.h"

namespace kxwin {
namespace {

// Field 22 of /proc/PID/stat: start time in clock ticks since boot. The command name (field 2)
// may hold spaces and parentheses, so fields are counted from the last ')'.
bool proc_start_time(uint32_t pid, uint64_t* out) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return false;
  // The space after ')' opens field 3; the 20th space from there opens field 22.
  for (int field = 3; field <= 22; ++field) {
    p = std::strchr(p + 1, ' ');
    if (p == nullptr) return false;
  }
  *out = std::strtoull(p + 1, nullptr, 10);
  return true;
}

// stat follows the link to the file the image was loaded from.
ImageFile proc_image_file(uint32_t pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  struct stat st{};
  if (stat(path, &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool proc_image(uint32_t pid, std::string* out) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  char target[4096];
  const ssize_t n = readlink(path, target, sizeof target);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return false;
  out->assign(target, static_cast<size_t>(n));
  return true;
}

}  // namespace

const ProcessSource& proc_process_source() {
  static const ProcessSource source{proc_start_time, proc_image_file, proc_image};
  return source;
}

}  // namespace kxwin
