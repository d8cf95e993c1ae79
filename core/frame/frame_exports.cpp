// The exports that belong to the frame itself.
#include <cstdlib>

#include "crypto/secure_memory.h"
#include "frame/last_error.h"
#include "frame/status.h"
#include "kx.h"

extern "C" {

KX_API int kx_abi_version(void) { return 1; }

KX_API const char* kx_status_name(int code) { return kx::status_name(code); }

KX_API const char* kx_last_error_message(void) { return kx::last_error().c_str(); }

KX_API void kx_free(void* p) { std::free(p); }

KX_API void kx_secure_zero(void* p, size_t n) { kx::secure_zero(p, n); }

}  // extern "C"
