// Locked, wiped memory for every key, password copy and decrypted block of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace kx {

using ByteView = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

size_t page_size();
void* secure_alloc(size_t n);  // at least n zeroed bytes in whole locked pages; null on failure
void secure_free(void* p, size_t n);
void secure_zero(void* p, size_t n);

template <typename T>
struct SecureAllocator {
  using value_type = T;
  SecureAllocator() = default;
  template <typename U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    void* p = secure_alloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { secure_free(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const SecureAllocator<U>&) const noexcept { return true; }
};

// A byte vector in locked memory, wiped when released. Out of memory throws std::bad_alloc.
using SecureBytes = std::vector<uint8_t, SecureAllocator<uint8_t>>;

}  // namespace kx
