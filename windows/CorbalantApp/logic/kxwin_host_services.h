// The host services through the host library's kxwin_* exports.
#pragma once

#include "host_services.h"

namespace CorbalantApp {

// Has no members: every override forwards to one kxwin_* export, and the handles and buffers it
// passes belong to the caller and the host library.
class KxwinHostServices final : public HostServices {
 public:
  int Mount(kx_fs* fs, const std::string& mountPoint, const std::string& label, kxwin_volume** out) override;
  void Unmount(kxwin_volume* volume) override;
  std::string MountError() override;
  bool MountAvailable() override;
  bool Protect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override;
  bool Unprotect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override;
  bool TpmKeystore(kx_keystore* ks) override;
  uint32_t IdleSeconds() override;
};

}  // namespace CorbalantApp
