// The Timer of the logic as a QTimer of the UI thread.
#pragma once

#include <QTimer>

#include "logic/timer.h"

namespace CorbalantApp {

class QtTimer final : public Timer {
 public:
  void Start(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void Stop() override;

 private:
  QTimer timer_;
};

}  // namespace CorbalantApp
