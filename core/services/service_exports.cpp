// Exports of the small services: shredding, process hardening and the password score.
#include "audit/default_audit.h"
#include "frame/frame.h"
#include "kx.h"
#include "services/harden.h"
#include "services/password_score.h"
#include "services/shred.h"

extern "C" {

KX_API int kx_shred_file(const char* path, kx_progress_callback progress, void* user) {
  if (path == nullptr) return kx::fail_with(-1, "null path");
  return kx::guarded([&] {
    std::string detail = kx::file_detail(path);  // before the file is touched
    kx::ShredProgress report;
    if (progress != nullptr) report = [&](uint64_t done, uint64_t total) { progress(user, done, total); };
    kx::Result<void> result = kx::shred_file(path, report);
    // The file's name goes nowhere: the event names neither the file nor a container.
    kx::append_to_default_audit(kx::AuditEvent::Shredded, kx::AuditContainerId{},
                                result.ok() ? 0 : static_cast<int32_t>(result.error().code), detail);
    return kx::report_status(result);
  });
}

KX_API int kx_harden_process(uint32_t flags) {
  return kx::guarded([&] {
    kx::harden_process(flags);
    return kx::report_status(kx::ok());
  });
}

KX_API int kx_password_score(const char* password, size_t length) {
  if (password == nullptr) return 0;
  return kx::password_score(kx::ByteView(reinterpret_cast<const uint8_t*>(password), length));
}

}  // extern "C"
