// A secret the program keeps while it hands copies of it to the core, which wipes every buffer it
// is given: held in pages locked against swapping and left out of core dumps, wiped before they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace CorbalantApp {

class SecretBytes {
 public:
  // A copy of bytes; the caller still wipes its own. Throws std::bad_alloc when no pages are left.
  explicit SecretBytes(std::span<const uint8_t> bytes);
  ~SecretBytes();
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  uint8_t* data() { return bytes_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> view() const { return {bytes_, size_}; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// A copy of the caller's secret whose own buffer is wiped at once, on every path: also when no pages
// are left for the copy and std::bad_alloc is thrown.
SecretBytes TakeSecretBytes(std::span<uint8_t> source);

}  // namespace CorbalantApp
