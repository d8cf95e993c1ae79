/*
 * Implements HostServices by passing each call straight to a kxwin_* export of the host library,
 * turning a nonzero int into true wherever the interface wants a bool. Protect and Unprotect share
 * one helper that copies the host's allocated result into a vector, then wipes and frees the host
 * buffer.
 */
#include "kxwin_host_services.h"

#include <cstring>

namespace CorbalantApp {

namespace {

using HostCall = int (*)(const void*, uint32_t, void**, size_t*);

// One protect or unprotect call; the host's buffer is wiped before it is released, since an
// unprotected one holds the secret.
bool Transform(HostCall call, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  // Cleared first, so every failure leaves out empty rather than holding stale bytes.
  out.clear();
  void* buf = nullptr;
  size_t len = 0;
  // The host takes a 32-bit length, so larger inputs are refused before any call is made; any
  // nonzero return counts as failure.
  if (in.size() > UINT32_MAX || call(in.data(), static_cast<uint32_t>(in.size()), &buf, &len) != 0)
    return false;
  const auto* bytes = static_cast<const uint8_t*>(buf);
  out.assign(bytes, bytes + len);
  // The buffer is wiped over its full length before kx_free releases it, whichever direction the
  // call went.
  kx_secure_zero(buf, len);
  kx_free(buf);
  return true;
}

}  // namespace

// options is zeroed so every unset field is zero, and its size field carries the struct's own
// size; label points into the caller's string.
int KxwinHostServices::Mount(kx_fs* fs, const std::string& mountPoint, const std::string& label, kxwin_volume** out) {
  kxwin_mount_options options;
  std::memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.label = label.c_str();
  return kxwin_mount(fs, mountPoint.c_str(), &options, out);
}

void KxwinHostServices::Unmount(kxwin_volume* volume) { kxwin_unmount(volume); }

std::string KxwinHostServices::MountError() { return kxwin_last_error(); }

// The query passes a null buffer of length zero; only a nonzero result counts as installed.
bool KxwinHostServices::MountAvailable() { return kxwin_winfsp_installed(nullptr, 0) != 0; }

bool KxwinHostServices::Protect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  return Transform(kxwin_dpapi_protect, in, out);
}

bool KxwinHostServices::Unprotect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  return Transform(kxwin_dpapi_unprotect, in, out);
}

bool KxwinHostServices::TpmKeystore(kx_keystore* ks) { return kxwin_tpm_keystore(ks) != 0; }

uint32_t KxwinHostServices::IdleSeconds() { return kxwin_idle_seconds(); }

}  // namespace CorbalantApp
