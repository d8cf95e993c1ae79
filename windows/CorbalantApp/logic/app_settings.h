// The user's settings, kept in "settings.json".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace CorbalantApp {

struct AppSettings {
  int32_t idleMinutes = 15;  // below 1: no idle lock
  bool lockOnSleep = true;
  bool lockOnSessionLock = true;
  bool exportProtectionDefault = false;
  bool panicNoConfirm = false;
  bool captureGuard = true;
  std::string defaultDrive = "V:";
  bool fileAssocAsked = false;
};

// The idle-lock choices the settings dialog offers, in its order; 0 is "never". The third is the
// dialog's fallback for a stored value it does not offer. A stored value is clamped to
// 0..kIdleMinutesMax on load, so that its seconds always fit.
inline constexpr std::array<int32_t, 8> kIdleMinuteChoices = {1, 5, 15, 30, 60, 120, 240, 0};
inline constexpr int32_t kIdleMinutesMax = 240;

}  // namespace CorbalantApp
