// The wall clock, in Unix seconds; tests move a fake one.
#pragma once

#include <cstdint>

namespace CorbalantApp {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUnix() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t NowUnix() const override;
};

}  // namespace CorbalantApp
