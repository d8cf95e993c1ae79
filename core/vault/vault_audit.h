// The events the vault calls write to the process-default audit log. Audit failures never change
// an export's result; details name files only by a hash of their path.
#pragma once

#include <memory>
#include <string>

#include "audit/audit_format.h"
#include "container/container.h"

namespace kx {

// An event about an open container, under its id.
void audit_event(AuditEvent event, const Container& container, const Result<void>& result,
                 const std::string& detail = {});
// unlock_ok for an opened container; unlock_failed or locked_out, with no container id, for a wrong
// key or a lockout. Other open failures are not security events and write nothing.
void audit_unlock(const char* path, const Result<std::unique_ptr<Container>>& result);
// "slot=" and the slot's name.
std::string slot_detail(Slot slot);

}  // namespace kx
