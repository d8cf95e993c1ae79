/*
 * Writes vault events to the process-default audit log, turning each Result into a code: 0 on
 * success, otherwise the error's Status. Only a wrong password or a lockout is logged for a failed
 * unlock, with an empty container id, since no container was opened.
 */
#include "vault/vault_audit.h"

#include "audit/default_audit.h"

namespace kx {

namespace {

int32_t result_code(const Error& error) { return static_cast<int32_t>(error.code); }

}  // namespace

void audit_event(AuditEvent event, const Container& container, const Result<void>& result,
                 const std::string& detail) {
  append_to_default_audit(event, container.container_id(), result.ok() ? 0 : result_code(result.error()), detail);
}

void audit_unlock(const char* path, const Result<std::unique_ptr<Container>>& result) {
  if (result.ok()) {
    append_to_default_audit(AuditEvent::UnlockOk, result.value()->container_id(), 0, file_detail(path));
    return;
  }
  AuditEvent event;
  switch (result.error().code) {
    case Status::WrongPassword: event = AuditEvent::UnlockFailed; break;
    case Status::LockedOut: event = AuditEvent::LockedOut; break;
    // Any other open failure returns here without writing.
    default: return;
  }
  append_to_default_audit(event, AuditContainerId{}, result_code(result.error()), file_detail(path));
}

std::string slot_detail(Slot slot) {
  switch (slot) {
    case Slot::Password: return "slot=password";
    case Slot::Recovery: return "slot=recovery";
    case Slot::Device: return "slot=device";
    case Slot::Panic: return "slot=panic";
  }
  // Reached only for a value outside Slot's listed cases, as from a cast int.
  return "slot=?";
}

}  // namespace kx
