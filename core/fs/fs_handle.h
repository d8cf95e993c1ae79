// The exported handle of a begun file system: the stack under it (block device, volume, layer) and
// the vault it belongs to.
#pragma once

#include <memory>

#include "block/block_device.h"
#include "fs/fs_layer.h"
#include "fs/volume/volume.h"
#include "kx.h"

struct kx_fs {
  // Not owned. Null once the vault has detached the file system (its close or key destruction).
  kx_vault* vault = nullptr;
  std::unique_ptr<kx::BlockDevice> device;            // over the vault's container
  std::unique_ptr<kx::kxfs::Volume> volume;           // on device
  std::unique_ptr<kx::kxfs::FileSystem> filesystem;   // on volume; null reads as "ended"

  kx_fs() = default;
  kx_fs(const kx_fs&) = delete;
  kx_fs& operator=(const kx_fs&) = delete;
  // Each layer before the one it stands on; each pointer reads null before its object goes.
  ~kx_fs() {
    filesystem.reset();
    volume.reset();
    device.reset();
  }
};

namespace kx {

// Detaches the vault's begun file system, if any, and destroys it without an "unmounted" event.
// Called with the vault's mutex held, so that no new begin can put a second block device on the
// container while the old one is still being flushed.
void end_attached_file_system(kx_vault& vault);

}  // namespace kx
