// A clock and a timer that tests move by hand.
#pragma once

#include <chrono>
#include <functional>

#include "logic/clock.h"
#include "logic/timer.h"

namespace CorbalantApp::testing {

class FakeClock final : public Clock {
 public:
  int64_t NowUnix() const override { return now; }
  int64_t now = 1'800'000'000;
};

class FakeTimer final : public Timer {
 public:
  // Start only stores the interval and the callback; nothing runs until a test calls Fire.
  void Start(std::chrono::milliseconds every, std::function<void()> fn) override {
    interval = every;
    tick = std::move(fn);
  }
  void Stop() override { tick = nullptr; }
  // Fire needs a Start since the last Stop; with an empty tick, the std::function call throws
  // std::bad_function_call.
  void Fire() { tick(); }

  std::chrono::milliseconds interval{0};
  std::function<void()> tick;
};

}  // namespace CorbalantApp::testing
