/*
 * Wraps a raw POSIX descriptor with loops that finish partial reads and writes, and reports each
 * failure through errno; the descriptor is closed once, by Close or by the destructor.
 */
#include "logic/browser/host_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace CorbalantApp {

HostFile HostFile::OpenForReading(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from passing to programs the process starts.
  return HostFile(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

HostFile HostFile::CreateNew(const std::string& path) {
  return HostFile(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

HostFile::HostFile(HostFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HostFile::~HostFile() { Close(); }

ssize_t HostFile::ReadFull(char* buffer, size_t len) {
  size_t total = 0;
  while (total < len) {
    const ssize_t n = read(fd_, buffer + total, len - total);
    // A call interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

bool HostFile::WriteAll(const char* buffer, size_t len) {
  size_t total = 0;
  while (total < len) {
    const ssize_t n = write(fd_, buffer + total, len - total);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as a full disk.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    total += static_cast<size_t>(n);
  }
  return true;
}

bool HostFile::Close() {
  if (fd_ < 0) return true;
  const int result = close(fd_);
  // The descriptor is forgotten even when close fails, so the destructor never closes it a second
  // time.
  fd_ = -1;
  return result == 0;
}

}  // namespace CorbalantApp
