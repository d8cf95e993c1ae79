// Pins the core's clock for the lifetime of one test and lets it move on demand.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kx::testing {

class FakeClock {
 public:
  explicit FakeClock(int64_t start = 1700000000) : now_(start) { platform::pin_clock(now_); }
  ~FakeClock() { platform::unpin_clock(); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  int64_t now() const { return now_; }
  void advance(int64_t seconds) { platform::pin_clock(now_ += seconds); }

 private:
  int64_t now_;
};

}  // namespace kx::testing
