// The automatic locks: the idle rule on a 10-second tick, and locking every vault when the machine
// goes to sleep or the user's session is locked, as the settings allow.
#pragma once

#include <chrono>
#include <functional>

#include "app_model.h"
#include "timer.h"

namespace CorbalantApp {

class AutoLock {
 public:
  static constexpr std::chrono::seconds kTick{10};

  // Starts the tick. refresh runs after every tick and after a sleep or session lock that the
  // settings let through, so that the window shows the new state.
  AutoLock(AppModel& model, Timer& timer, std::function<void()> refresh);
  ~AutoLock();
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

  void OnTimerTick();
  // The machine is about to suspend.
  void OnSleep();
  // The user's session was locked.
  void OnSessionLock();

 private:
  AppModel& model_;
  Timer& timer_;
  std::function<void()> refresh_;
};

}  // namespace CorbalantApp
