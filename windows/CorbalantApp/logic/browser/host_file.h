// A file of the host's own file system that a copy reads or writes as raw bytes, with every
// failure reported: a short or failed read, write or close must never pass for a finished copy.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace CorbalantApp {

class HostFile {
 public:
  static HostFile OpenForReading(const std::string& path);
  // Creates the file, or empties an existing one of that name.
  static HostFile CreateForWriting(const std::string& path);

  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&&) = delete;
  HostFile(const HostFile&) = delete;
  ~HostFile();

  bool isOpen() const { return fd_ >= 0; }
  // Reads until len bytes are in or the file ends: the count, 0 at the end, -1 on a read error.
  ssize_t ReadFull(char* buffer, size_t len);
  bool WriteAll(const char* buffer, size_t len);
  // False when the system reports a failure at the close (for example data it could not write).
  bool Close();

 private:
  explicit HostFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace CorbalantApp
