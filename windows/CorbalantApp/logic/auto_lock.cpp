/*
 * Runs the idle lock on every tick of the timer, and locks all vaults on sleep or session lock
 * when the settings allow. Each action is followed by refresh.
 */
#include "auto_lock.h"

#include "texts.h"

namespace CorbalantApp {

AutoLock::AutoLock(AppModel& model, Timer& timer, std::function<void()> refresh)
    : model_(model), timer_(timer), refresh_(std::move(refresh)) {
  timer_.Start(kTick, [this] { OnTimerTick(); });
}

// Stopping the timer here keeps its callback from reaching this object after it is destroyed.
AutoLock::~AutoLock() { timer_.Stop(); }

void AutoLock::OnTimerTick() {
  model_.LockIdleVaults();
  refresh_();
}

void AutoLock::OnSleep() {
  if (!model_.settings.lockOnSleep) return;
  model_.LockAll(texts::kReasonSleep);
  refresh_();
}

void AutoLock::OnSessionLock() {
  if (!model_.settings.lockOnSessionLock) return;
  model_.LockAll(texts::kReasonSessionLock);
  refresh_();
}

}  // namespace CorbalantApp
