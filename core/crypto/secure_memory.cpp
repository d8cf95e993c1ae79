/*
 * Allocates, wipes and releases locked memory in whole pages through the platform layer.
 * secure_free recomputes the rounded size from n, so it must be given the same n that secure_alloc
 * received.
 */
#include "crypto/secure_memory.h"

#include "platform/memory.h"

namespace kx {
namespace {

size_t rounded_size(size_t n) {
  size_t page = platform::page_size();
  if (n == 0) return page;
  // Rounding up here would overflow, so 0 is returned and secure_alloc answers null. With
  // 4096-byte pages, 5000 becomes 8192 and 0 becomes 4096.
  if (n > SIZE_MAX - (page - 1)) return 0;
  return (n + page - 1) / page * page;
}

}  // namespace

size_t page_size() { return platform::page_size(); }

void* secure_alloc(size_t n) {
  size_t size = rounded_size(n);
  if (size == 0) return nullptr;
  return platform::map_locked_pages(size);  // fresh anonymous pages are already zero
}

void secure_free(void* p, size_t n) {
  if (p == nullptr) return;
  size_t size = rounded_size(n);
  secure_zero(p, size);
  platform::unmap_locked_pages(p, size);
}

void secure_zero(void* p, size_t n) {
  if (p != nullptr && n != 0) platform::wipe(p, n);
}

}  // namespace kx
