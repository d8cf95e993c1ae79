// Wall-clock time for stored timestamps and the lockout. Tests pin it, so no test has to sleep.
#pragma once

#include <cstdint>

namespace kx {

// Unix seconds: the system clock, or the pinned time while a test holds one.
int64_t unix_now();

namespace platform {

void pin_clock(int64_t unix_seconds);
void unpin_clock();

}  // namespace platform
}  // namespace kx
