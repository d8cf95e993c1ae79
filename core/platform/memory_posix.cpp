#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/memory.h"

namespace kx::platform {

size_t page_size() {
  static const size_t size = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<size_t>(n) : size_t{4096};
  }();
  return size;
}

void* map_locked_pages(size_t bytes) {
  // An anonymous mapping owns whole pages, so unlocking one block never unlocks a neighbour.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Each page is locked as it is first touched, so the threads that fill a large buffer take its
  // page faults in parallel, instead of this one populating it whole. Over RLIMIT_MEMLOCK the
  // memory is still usable, just swappable.
  if (mlock2(p, bytes, MLOCK_ONFAULT) != 0 && errno != ENOMEM && errno != EPERM) (void)mlock(p, bytes);
  (void)madvise(p, bytes, MADV_DONTDUMP);
  return p;
}

void unmap_locked_pages(void* p, size_t bytes) {
  (void)munlock(p, bytes);
  munmap(p, bytes);
}

void wipe(void* p, size_t bytes) { explicit_bzero(p, bytes); }

}  // namespace kx::platform
