/*
 * Keeps one process-wide log handle in an atomic pointer. Set stores it, forget clears it only
 * while it is still that handle, and append writes through whatever handle is current.
 */
#include "audit/default_audit.h"

#include <atomic>

#include "audit/audit_handle.h"
#include "audit/audit_record.h"

namespace kx {
namespace {

std::atomic<kx_audit*> default_audit{nullptr};

}  // namespace

void set_default_audit(kx_audit* handle) { default_audit.store(handle); }

void forget_default_audit(kx_audit* handle) {
  kx_audit* expected = handle;
  // If another handle was set in the meantime, the compare fails and that handle stays the
  // default.
  default_audit.compare_exchange_strong(expected, nullptr);
}

void append_to_default_audit(AuditEvent event, const AuditContainerId& container, int32_t result,
                             const std::string& detail) noexcept {
  kx_audit* handle = default_audit.load();
  if (handle == nullptr || !handle->log) return;
  // Every exception is swallowed here, so the noexcept promise holds.
  try {
    (void)handle->log->append(static_cast<uint8_t>(event), container, result, detail);
  } catch (...) {
  }
}

std::string file_detail(const char* path) {
  if (path == nullptr) return {};
  return "file=" + audit_hash_name(path);
}

}  // namespace kx
