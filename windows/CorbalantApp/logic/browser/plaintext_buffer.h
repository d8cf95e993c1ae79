// The buffer a copy moves plaintext through, wiped before it is freed.
#pragma once

#include <cstddef>
#include <memory>

#include "kx.h"

namespace CorbalantApp {

// Copies move this many bytes per core call.
inline constexpr size_t kCopyStep = 1u << 20;

class PlaintextBuffer {
 public:
  PlaintextBuffer() : bytes_(new char[kCopyStep]) {}
  ~PlaintextBuffer() { kx_secure_zero(bytes_.get(), kCopyStep); }
  PlaintextBuffer(const PlaintextBuffer&) = delete;
  PlaintextBuffer& operator=(const PlaintextBuffer&) = delete;

  char* data() { return bytes_.get(); }
  static constexpr size_t size() { return kCopyStep; }

 private:
  std::unique_ptr<char[]> bytes_;
};

}  // namespace CorbalantApp
