// The audit event ids the application writes.
#pragma once

namespace CorbalantApp {

inline constexpr int kAuditAppStarted = 15;
inline constexpr int kAuditAppStopped = 16;
inline constexpr int kAuditCustom = 200;

}  // namespace CorbalantApp
