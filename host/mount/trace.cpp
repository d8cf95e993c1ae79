#include "mount/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kxwin {
namespace {

// The trace names the vault's files: a new trace file is the user's alone.
FILE* open_private_for_append(const char* path) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
}

FILE* trace_file() {
  static FILE* file = [] {
    const char* path = std::getenv("KXWIN_TRACE_FILE");
    if (path == nullptr || *path == '\0' || std::strlen(path) > 259) return static_cast<FILE*>(nullptr);
    return open_private_for_append(path);
  }();
  return file;
}

}  // namespace

void trace(const char* format, ...) {
  FILE* file = trace_file();
  if (file == nullptr) return;
  static std::mutex mutex;  // one line at a time
  std::lock_guard<std::mutex> lock(mutex);
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fflush(file);
}

}  // namespace kxwin
