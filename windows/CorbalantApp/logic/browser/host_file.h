// A file of the host's own file system that a copy reads or writes as raw bytes, with every
// failure reported: a short or failed read, write or close must never pass for a finished copy.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace CorbalantApp {

class HostFile {
 public:
  // On failure errno says why.
  static HostFile OpenForReading(const std::string& path);
  // Creates a new file (mode 0666 less the umask); fails with EEXIST when the name is taken.
  static HostFile CreateNew(const std::string& path);

  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&&) = delete;
  HostFile(const HostFile&) = delete;
  ~HostFile();

  bool isOpen() const { return fd_ >= 0; }
  // Reads until len bytes are in or the file ends: the count, 0 at the end, -1 on a read error
  // (errno says why).
  ssize_t ReadFull(char* buffer, size_t len);
  // False with errno set on failure.
  bool WriteAll(const char* buffer, size_t len);
  // False (errno set) when the system reports a failure at the close, such as data it could not write.
  bool Close();

 private:
  explicit HostFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace CorbalantApp
