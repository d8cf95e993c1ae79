#include "vault/new_volume.h"

#include "block/block_device.h"
#include "fs/volume/volume.h"

namespace kx {

Result<void> format_new_volume(Container& container, const char* label) {
  KX_ASSIGN_OR_RETURN(std::unique_ptr<BlockDevice> device, BlockDevice::create(&container, kFormatCacheBlocks));
  KX_ASSIGN_OR_RETURN(std::unique_ptr<kxfs::Volume> volume,
                      kxfs::Volume::format(*device, label != nullptr ? label : kDefaultVolumeLabel));
  // The volume goes first: releasing it unmounts and flushes through the device it runs on.
  volume.reset();
  return device->flush();
}

}  // namespace kx
