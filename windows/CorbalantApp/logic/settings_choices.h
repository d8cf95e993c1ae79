// How the settings dialog shows and reads the settings: the idle-lock choices, the default mount
// folder and the five switches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app_settings.h"

namespace CorbalantApp {

// The label of an idle-lock choice, such as "15 分钟", "2 小时" or "从不" (0).
std::string IdleChoiceLabel(int32_t minutes);

// The combo index that shows idleMinutes among the items' minutes: the last item that carries
// exactly that value, else the third item (index 2). The stored value is not changed by showing it.
int IdleMinutesIndex(const std::vector<int32_t>& itemMinutes, int32_t idleMinutes);

// The index of the item equal to drive (exact, case-sensitive), the last when several are; none
// leaves the combo's selection as it was.
std::optional<int> DefaultDriveIndex(const std::vector<std::string>& items, const std::string& drive);

// A switch of the dialog: its control's object name, its caption and the setting it edits.
struct SettingToggle {
  const char* name;
  const char* caption;
  bool AppSettings::*setting;
};
// The five switches, in the dialog's order.
const std::vector<SettingToggle>& SettingToggles();

// A note under the capture-guard switch when the setting is on but the window could not be kept
// out of captures; empty otherwise.
std::string CaptureGuardNote(bool settingOn, bool guardActive);

}  // namespace CorbalantApp
