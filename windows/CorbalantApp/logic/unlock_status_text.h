// The status line after an unlock attempt or a device unlock.
#pragma once

#include <string>
#include <string_view>

namespace CorbalantApp {

// The status line when the unlock button finds the box of its mode empty.
std::string MissingSecretText(bool recoveryMode);
// The status line after a password or recovery unlock: empty on success. A panic password answers
// as a wrong one, so the line cannot tell them apart.
std::string UnlockStatusText(int status, std::string_view lastError);
// The status line after a device unlock: empty on success.
std::string DeviceUnlockStatusText(int status, std::string_view lastError);

}  // namespace CorbalantApp
