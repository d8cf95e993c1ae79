// What the application asks of the host library: mounting, the per-user protection of secrets, the
// TPM key store and the user's idle time. KxwinHostServices calls the kxwin_* exports; tests use a
// fake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx.h"
#include "kxwin.h"

namespace CorbalantApp {

class HostServices {
 public:
  virtual ~HostServices() = default;

  // kxwin_mount with the application's options: label = the vault's name, writable. 0 or the host's
  // status; on failure MountError says why.
  virtual int Mount(kx_fs* fs, const std::string& mountPoint, const std::string& label, kxwin_volume** out) = 0;
  virtual void Unmount(kxwin_volume* volume) = 0;
  virtual std::string MountError() = 0;
  // The mount facility (FUSE) is present.
  virtual bool MountAvailable() = 0;

  // false on any failure; out is left empty then.
  virtual bool Protect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) = 0;
  // The unprotected bytes are secret: the caller wipes them.
  virtual bool Unprotect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) = 0;

  // Fills ks with the TPM's key store; false when there is no TPM.
  virtual bool TpmKeystore(kx_keystore* ks) = 0;

  // Seconds since the user's last keyboard or mouse input; 0 when unknown.
  virtual uint32_t IdleSeconds() = 0;
};

}  // namespace CorbalantApp
