#include "secret_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "kx.h"

namespace CorbalantApp {

SecretBytes::SecretBytes(std::span<const uint8_t> bytes) : size_(bytes.size()) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  mapped_ = (size_ + page) / page * page;  // at least one page, also for an empty secret
  void* pages = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  // Best effort, as the core's own: a user over the locking limit still gets the secret held.
  ::mlock(pages, mapped_);
  ::madvise(pages, mapped_, MADV_DONTDUMP);
  bytes_ = static_cast<uint8_t*>(pages);
  if (size_ != 0) std::memcpy(bytes_, bytes.data(), size_);
}

SecretBytes::~SecretBytes() {
  kx_secure_zero(bytes_, mapped_);
  ::munlock(bytes_, mapped_);
  ::munmap(bytes_, mapped_);
}

SecretBytes TakeSecretBytes(std::span<uint8_t> source) {
  struct WipeOnReturn {
    std::span<uint8_t> bytes;
    ~WipeOnReturn() { kx_secure_zero(bytes.data(), bytes.size()); }
  } wipe{source};
  return SecretBytes(source);
}

}  // namespace CorbalantApp
