// Exports of the small services: process hardening and the password score.
#include "frame/frame.h"
#include "kx.h"
#include "services/harden.h"
#include "services/password_score.h"

extern "C" {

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
