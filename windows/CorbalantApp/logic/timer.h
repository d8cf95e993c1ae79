// A repeating timer whose ticks run on the UI thread (a QTimer in the window; a fake in tests).
#pragma once

#include <chrono>
#include <functional>

namespace CorbalantApp {

class Timer {
 public:
  virtual ~Timer() = default;
  // Replaces any earlier schedule.
  virtual void Start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  virtual void Stop() = 0;
};

}  // namespace CorbalantApp
