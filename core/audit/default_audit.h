// The process-default audit log, to which the core writes its own events (unlocks, key changes,
// mounts, shredding, policy denials). The pointer is read without a lock: the owner clears it and
// closes that log only once all core activity that may write events has ended.
#pragma once

#include <cstdint>
#include <string>

#include "audit/audit_format.h"
#include "kx.h"

namespace kx {

void set_default_audit(kx_audit* handle);
// Clears the default when it is `handle`, which is about to be closed.
void forget_default_audit(kx_audit* handle);

// Appends one of the core's own events to the default log when one is set. The outcome is
// ignored: a failed audit write never fails the operation it records.
void append_to_default_audit(AuditEvent event, const AuditContainerId& container, int32_t result,
                             const std::string& detail) noexcept;

// "file=" and the name hash of the path: audit details never carry a path in clear. Empty for null.
std::string file_detail(const char* path);

}  // namespace kx
