// Mounting and formatting a volume, flushing it, and taking it down.
#include "fs/volume/volume.h"

#include <optional>
#include <vector>

#include "block/block_device.h"
#include "fs/fat/port.h"
#include "fs/volume/engine_path.h"
#include "fs/volume/fs_lock.h"
#include "fs/volume/volume_impl.h"
#include "fs/volume_helpers.h"

namespace kx::kxfs {
namespace {

constexpr uint32_t kFormatWorkBytes = 1u << 20;

// Frees the slot, and the engine's registration on it, unless the volume came up.
class SlotClaim {
 public:
  SlotClaim(int slot, std::string root) : slot_(slot), root_(std::move(root)) {}
  ~SlotClaim() {
    if (kept_) return;
    fat::f_mount(nullptr, root_.c_str(), 0);
    fat::release_fat_slot(slot_);
  }
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;
  void keep() { kept_ = true; }

 private:
  int slot_;
  std::string root_;
  bool kept_ = false;
};

// Formats with the first cluster size that fits: one device block, so clusters coincide with
// blocks, then two and four blocks, then half and a quarter block, then the engine's choice.
fat::FRESULT format_drive(const std::string& root, uint32_t block_size) {
  const uint64_t b = block_size;
  const uint64_t candidates[] = {b, 2 * b, 4 * b, b / 2, b / 4, 0};
  std::vector<uint8_t> work(kFormatWorkBytes);
  fat::FRESULT res = fat::FR_MKFS_ABORTED;
  for (const uint64_t cluster : candidates) {
    if (cluster != 0 && (cluster < 4096 || cluster > 131072)) continue;
    const fat::MKFS_PARM parm{fat::FM_ANY | fat::FM_SFD, 1, 0, 512, static_cast<uint32_t>(cluster)};
    res = fat::f_mkfs(root.c_str(), &parm, work.data(), kFormatWorkBytes);
    if (res != fat::FR_MKFS_ABORTED) break;
  }
  return res;
}

}  // namespace

Volume::Volume(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Volume>> Volume::mount(BlockDevice& device) { return mount_or_format(device, false, {}); }

Result<std::unique_ptr<Volume>> Volume::format(BlockDevice& device, std::string_view label) {
  if (device.read_only()) return Error(Status::ReadOnly, "cannot format a read-only device");
  KX_TRY(check_path_bytes(label, "set label"));
  return mount_or_format(device, true, label);
}

Result<std::unique_ptr<Volume>> Volume::mount_or_format(BlockDevice& device, bool format, std::string_view label) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const int slot, fat::acquire_fat_slot(&device));
  auto impl = std::make_unique<Impl>(device, slot);
  const std::string root = impl->root();
  SlotClaim claim(slot, root);

  if (format) {
    const fat::FRESULT r = format_drive(root, device.block_size());
    if (r != fat::FR_OK) return fresult_to_error(r, "mkfs");
  }
  fat::FRESULT r = fat::f_mount(&impl->fatfs, root.c_str(), 1);
  if (r != fat::FR_OK) return fresult_to_error(r, "mount");
  // A process that died inside a truncate or a growing write leaves clusters past a file's end,
  // which fsck.fat reports until the file grows again; one that died inside a large rename leaves
  // long-name fragments without their entry, or a moved folder's '..' pointing at its old parent.
  if (!format && !device.read_only() && device.closed_uncleanly()) {
    r = fat::f_repair_unclean_close(root.c_str());
    if (r != fat::FR_OK) return fresult_to_error(r, "mount");
  }
  if (format && !label.empty()) {
    r = fat::f_setlabel((impl->drive_prefix + std::string(label)).c_str());
    if (r != fat::FR_OK) return fresult_to_error(r, "set label");
  }
  impl->mounted = true;
  std::unique_ptr<Volume> volume(new Volume(std::move(impl)));
  claim.keep();
  return volume;
}

Volume::~Volume() {
  if (!impl_->mounted) return;
  FsOperation op;
  // Normally nothing is open: the layer above closes its files first. Errors cannot be reported.
  for (const auto& node : impl_->reachable_nodes()) fat::f_close(&node->fil);
  impl_->files.clear();
  impl_->nodes_by_path.clear();
  fat::f_mount(nullptr, impl_->root().c_str(), 0);
  static_cast<void>(impl_->device->flush());
  fat::release_fat_slot(impl_->slot);
}

Result<void> Volume::sync() {
  FsOperation op;
  KX_TRY(impl_->retry_unclosed("sync"));
  std::optional<ChangeNote> note;
  for (const auto& [key, node] : impl_->nodes_by_path) {
    if (fat::f_modified(&node->fil) && !note) note.emplace(*impl_);
    const fat::FRESULT r = fat::f_sync(&node->fil);
    if (r != fat::FR_OK) return fresult_to_error(r, "sync");
  }
  return impl_->device->flush();
}

}  // namespace kx::kxfs
