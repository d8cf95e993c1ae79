/*
 * Pure helpers behind the settings dialog: labels for the idle-lock minutes, the combo indices
 * that show stored values, the fixed list of switches bound to AppSettings members, and the note
 * shown when the capture guard is unavailable. None of them changes a stored setting.
 */
#include "settings_choices.h"

#include "texts.h"

namespace CorbalantApp {

std::string IdleChoiceLabel(int32_t minutes) {
  // Zero and negative values read as never. Whole hours read in hours: 120 gives "2" plus the
  // hours suffix, while 90 stays "90" plus the minutes suffix.
  if (minutes < 1) return texts::kIdleNever;
  if (minutes % 60 == 0) return std::to_string(minutes / 60) + texts::kHoursSuffix;
  return std::to_string(minutes) + texts::kMinutesSuffix;
}

int IdleMinutesIndex(const std::vector<int32_t>& itemMinutes, int32_t idleMinutes) {
  int index = 2;
  for (size_t i = 0; i < itemMinutes.size(); ++i) {
    // There is no break, so when values repeat the last match wins; with no match the index stays
    // 2.
    if (itemMinutes[i] == idleMinutes) index = static_cast<int>(i);
  }
  return index;
}

std::optional<int> DefaultDriveIndex(const std::vector<std::string>& items, const std::string& drive) {
  std::optional<int> index;
  for (size_t i = 0; i < items.size(); ++i) {
    // As above, the last equal item wins, and the result stays empty when nothing matches.
    if (items[i] == drive) index = static_cast<int>(i);
  }
  return index;
}

const std::vector<SettingToggle>& SettingToggles() {
  // Built once on the first call and kept for the program's life; the member pointers let the
  // dialog read and set each flag on any AppSettings.
  static const std::vector<SettingToggle> toggles = {
      {"LockOnSleepToggle", texts::kLockOnSleepToggle, &AppSettings::lockOnSleep},
      {"LockOnSessionLockToggle", texts::kLockOnSessionLockToggle, &AppSettings::lockOnSessionLock},
      {"CaptureGuardToggle", texts::kCaptureGuardToggle, &AppSettings::captureGuard},
      {"ExportProtectionDefaultToggle", texts::kExportProtectionDefaultToggle, &AppSettings::exportProtectionDefault},
      {"PanicNoConfirmToggle", texts::kPanicNoConfirmToggle, &AppSettings::panicNoConfirm},
  };
  return toggles;
}

std::string CaptureGuardNote(bool settingOn, bool guardActive) {
  return settingOn && !guardActive ? texts::kCaptureGuardUnavailable : "";
}

}  // namespace CorbalantApp
