// The application's own texts, in one place.
#pragma once

namespace CorbalantApp::texts {

// Failures of the device unlock.
inline constexpr char kTpmNotAvailable[] = "TPM not available";
inline constexpr char kDeviceNotBound[] = "this device is not bound";

// Audit details.
inline constexpr char kAppStartedDetail[] = "Lumetrax Windows";
inline constexpr char kLockedReasonPrefix[] = "locked reason=";

// Lock reasons.
inline constexpr char kReasonUser[] = "user";
inline constexpr char kReasonMenu[] = "menu";
inline constexpr char kReasonQuit[] = "quit";
inline constexpr char kReasonRemoved[] = "removed";
inline constexpr char kReasonSessionLock[] = "session-lock";
inline constexpr char kReasonSleep[] = "sleep";
inline constexpr char kReasonIdle[] = "idle";
inline constexpr char kReasonDestroyed[] = "destroyed";
inline constexpr char kReasonShred[] = "shred";

// The label of a container's new file system.
inline constexpr char kVolumeLabel[] = "LUMETRAX";

}  // namespace CorbalantApp::texts
