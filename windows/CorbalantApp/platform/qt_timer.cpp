/*
 * Runs the logic's Timer on a single QTimer.
 */
#include "platform/qt_timer.h"

#include <QObject>

namespace CorbalantApp {

void QtTimer::Start(std::chrono::milliseconds interval, std::function<void()> tick) {
  timer_.stop();
  // Drops the previous tick, so a restarted timer calls only the new one.
  QObject::disconnect(&timer_, &QTimer::timeout, nullptr, nullptr);
  QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
  timer_.start(interval);
}

void QtTimer::Stop() { timer_.stop(); }

}  // namespace CorbalantApp
