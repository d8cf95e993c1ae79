// The status line after an unlock attempt, and the failed attempts and lockout countdown that the
// details pane shows for a locked vault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumetrax {

// The status line when the unlock button finds the box of its mode empty.
std::string MissingSecretText(bool recoveryMode);
// The status line after a password or recovery unlock: empty on success. A panic password answers
// as a wrong one, so the line cannot tell them apart.
std::string UnlockStatusText(int status, std::string_view lastError);
// The status line after a device unlock or a mount: empty on success.
std::string DeviceUnlockStatusText(int status, std::string_view lastError);
std::string MountStatusText(int status, std::string_view lastError);

// recordRead: the container's lockout record could be read (a disguised container has none).
// failed: consecutive wrong passwords; lockedUntil and now: Unix seconds.
std::string LockoutText(bool recordRead, uint32_t failed, int64_t lockedUntil, int64_t now);

}  // namespace lumetrax
