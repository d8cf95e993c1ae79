// An unlocked container: the open vault, the file system begun on it and, while mounted, the host's
// mount. Destroying a session releases it in the one safe order: unmount, end, close.
#pragma once

#include <string>

#include "host_services.h"
#include "kx.h"
#include "kxwin.h"

namespace CorbalantApp {

class VaultSession {
 public:
  // Takes ownership of vault.
  VaultSession(HostServices& host, kx_vault* vault);
  ~VaultSession();
  VaultSession(const VaultSession&) = delete;
  VaultSession& operator=(const VaultSession&) = delete;

  // Stops the host's request threads and removes the mount; nothing when not mounted.
  void Unmount();
  // Unmounts first: no request may reach a file system being ended.
  void EndFileSystem();

  kx_vault* vault = nullptr;
  kx_fs* fs = nullptr;
  kxwin_volume* mount = nullptr;
  std::string mountPoint;  // empty when not mounted

 private:
  HostServices& host_;
};

}  // namespace CorbalantApp
