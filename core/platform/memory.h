// Page-granular memory that stays out of swap and out of core dumps: the stand-in for the
// platform's page locking.
#pragma once

#include <cstddef>

namespace kx::platform {

size_t page_size();

// `bytes` whole pages, zeroed; locking them in memory is attempted but may fail. Null on failure.
void* map_locked_pages(size_t bytes);
void unmap_locked_pages(void* p, size_t bytes);

// Zeroes `bytes` at `p` in a way the compiler may not leave out, at the speed of an ordinary fill:
// every cached block is wiped when it leaves the cache.
void wipe(void* p, size_t bytes);

}  // namespace kx::platform
