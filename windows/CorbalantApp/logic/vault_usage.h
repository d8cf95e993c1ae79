// What the details pane shows of an open vault's volume. Reading it is not use of the vault, so the
// pane's refreshes never hold off the idle lock of the vault on screen.
#pragma once

#include <cstdint>

#include "kx.h"

namespace CorbalantApp {

struct VaultUsage {
  bool volumeRead = false;  // false when the volume's figures could not be read: the pane keeps its own
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t allocatedBytes = 0;  // what the container file takes on the host disk
  uint64_t denials = 0;         // reads refused by export protection
};

VaultUsage ReadVaultUsage(kx_fs* fs);

}  // namespace CorbalantApp
