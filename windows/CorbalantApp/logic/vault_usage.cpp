/*
 * Fills the details pane's usage figures: the volume totals only when kx_fs_statfs returns 0,
 * while allocated bytes and denials are read in every case.
 */
#include "vault_usage.h"

namespace CorbalantApp {

VaultUsage ReadVaultUsage(kx_fs* fs) {
  VaultUsage usage;
  kx_fs_volume_info info{};
  if (kx_fs_statfs(fs, &info) == 0) {
    usage.volumeRead = true;
    usage.totalBytes = info.total_bytes;
    usage.freeBytes = info.free_bytes;
  }
  usage.allocatedBytes = kx_fs_allocated_bytes(fs);
  usage.denials = kx_fs_policy_denials(fs);
  return usage;
}

}  // namespace CorbalantApp
