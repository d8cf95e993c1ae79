// Threads from /proc: a path descriptor of /proc/TID (a thread's entry opens although /proc lists
// only processes), and what resolves through it while that thread lives.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mount/caller_identity.h"

namespace kxwin {
namespace {

int proc_open_thread(uint32_t tid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u", tid);
  return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The Tgid line of its status text.
uint32_t proc_process_of(int thread) {
  const int fd = openat(thread, "status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nTgid:");
  return line != nullptr ? static_cast<uint32_t>(std::strtoul(line + 6, nullptr, 10)) : 0;
}

// stat follows the link to the file the image was loaded from. Not found: the thread is gone, or
// has ended and waits to be reaped. Refused: it runs a program that keeps itself from us.
bool proc_image_file(int thread, ImageFile* out) {
  struct stat st{};
  if (fstatat(thread, "exe", &st, 0) != 0) {
    if (errno == ENOENT || errno == ESRCH) return false;
    *out = {};
    return true;
  }
  *out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool proc_image(int thread, std::string* out) {
  char target[4096];
  const ssize_t n = readlinkat(thread, "exe", target, sizeof target);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return false;
  out->assign(target, static_cast<size_t>(n));
  return true;
}

}  // namespace

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (fd_ >= 0) close(fd_);
}

const ProcessSource& proc_process_source() {
  static const ProcessSource source{proc_open_thread, proc_process_of, proc_image_file, proc_image};
  return source;
}

}  // namespace kxwin
