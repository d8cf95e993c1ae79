#include "mount/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kxwin {
namespace {

FILE* trace_file() {
  static FILE* file = [] {
    const char* path = std::getenv("KXWIN_TRACE_FILE");
    if (path == nullptr || *path == '\0' || std::strlen(path) > 259) return static_cast<FILE*>(nullptr);
    return std::fopen(path, "a");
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
