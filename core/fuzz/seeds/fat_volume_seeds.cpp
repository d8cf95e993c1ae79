/*
 * Builds FAT volume images as fuzz seeds by formatting and filling a scratch test container with
 * the FAT engine, then reading its sectors back. make_volume creates the disk, takes a drive slot,
 * formats, mounts, runs populate (which calls write_file per file), unmounts, and has sparse_image
 * encode the non-zero sectors as runs through append_run. No early return follows acquiring the
 * slot, so it is released on every later path, and an engine error is reported only after that.
 * fat_volume_seeds picks region sizes and formats for the three seeds named fat12, fat16 and
 * fat32.
 */
#include <filesystem>

#include "fat_input.h"
#include "fs/fat/engine.h"
#include "fs/fat/port.h"
#include "fuzz_support.h"
#include "seeds/seeds.h"
#include "testing/test_container.h"

namespace kx::fuzz {
namespace {

using namespace fat;
using namespace fat_input;

// Create-always replaces any earlier file; once the open succeeds the close always runs, and a
// write error wins over a close error.
FRESULT write_file(const std::string& path, size_t bytes) {
  auto file = std::make_unique<FIL>();
  FRESULT res = f_open(file.get(), path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
  if (res != FR_OK) return res;
  // Text at the start, zeros after it: the sparse image leaves zeros out.
  std::vector<uint8_t> data(bytes);
  // Byte i is 'a' + i % 26 for the first 64 bytes, so byte 26 is 'a' again; a 0-byte file runs no
  // iteration.
  for (size_t i = 0; i < std::min<size_t>(bytes, 64); ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
  uint32_t written = 0;
  res = f_write(file.get(), data.data(), static_cast<uint32_t>(bytes), &written);
  FRESULT closed = f_close(file.get());
  return res != FR_OK ? res : closed;
}

// Folders three deep, short and long names (one not in ASCII), an empty file, a file of several
// clusters and a label.
FRESULT populate(const std::string& root) {
  for (const char* dir : {"docs", "docs/deep", "docs/deep/er"})
    if (FRESULT res = f_mkdir((root + dir).c_str()); res != FR_OK) return res;
  const std::pair<const char*, size_t> files[] = {
      {"README.TXT", 120},
      {"empty", 0},
      {"docs/A long file name with spaces.text", 5000},
      {"docs/\xe6\x96\x87\xe4\xbb\xb6.txt", 300},
      {"docs/deep/er/data.bin", 3 * kBlockSize + 17},
  };
  for (const auto& [name, bytes] : files)
    if (FRESULT res = write_file(root + name, bytes); res != FR_OK) return res;
  // root is "N:/"; dropping the slash gives "N:SEED", labelling that drive, e.g. "0:SEED" for
  // drive 0.
  return f_setlabel((root.substr(0, root.size() - 1) + "SEED").c_str());
}

// The volume as runs of its non-zero sectors, each cut after its last non-zero byte.
Result<std::vector<uint8_t>> sparse_image(BlockDevice& device) {
  std::vector<uint8_t> input, sector(kSectorSize);
  // The sector count covers the whole data region: block size times data blocks over the sector
  // size.
  const uint64_t sectors = uint64_t{device.block_size()} * device.data_blocks() / kSectorSize;
  for (uint64_t s = 0; s < sectors; ++s) {
    KX_TRY(device.read(s * kSectorSize, sector));
    size_t used = sector.size();
    while (used > 0 && sector[used - 1] == 0) --used;
    if (used > 0) append_run(input, static_cast<uint32_t>(s * kSectorSize), ByteView(sector).first(used));
  }
  return input;
}

// A volume formatted and filled by the engine on a data region of `bytes`.
Result<std::vector<uint8_t>> make_volume(uint64_t bytes, uint8_t fmt) {
  const std::string path = scratch_path("seed-fat.vault");
  // A scratch file left by an earlier run is removed so that create starts from nothing.
  std::filesystem::remove(path);
  KX_ASSIGN_OR_RETURN(testing::TestDisk disk,
                      testing::TestDisk::create(path, testing::light_create_params(bytes, kBlockSize), 16));
  KX_ASSIGN_OR_RETURN(int drive, acquire_fat_slot(&disk.device()));
  const std::string root = std::to_string(drive) + ":/";
  std::vector<uint8_t> work(1u << 20);
  // FatFs MKFS_PARM order: format (with FM_SFD, no partition table), one FAT, default alignment,
  // 512 root entries, clusters of kBlockSize bytes.
  MKFS_PARM parm{static_cast<uint8_t>(fmt | FM_SFD), 1, 0, 512, kBlockSize};
  auto fs = std::make_unique<FATFS>();
  FRESULT res = f_mkfs(root.c_str(), &parm, work.data(), static_cast<uint32_t>(work.size()));
  if (res == FR_OK) res = f_mount(fs.get(), root.c_str(), 1);
  if (res == FR_OK) res = populate(root);
  (void)f_mount(nullptr, root.c_str(), 0);
  Result<std::vector<uint8_t>> image = sparse_image(disk.device());
  release_fat_slot(drive);
  // Checked only after the image is read and the slot released, so a failure still frees the slot.
  if (res != FR_OK) return Error{Status::Internal, "FAT engine result " + std::to_string(res)};
  return image;
}

}  // namespace

Result<std::vector<Seed>> fat_volume_seeds() {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> fat12, make_volume(2u << 20, FM_FAT));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> fat16, make_volume(24u << 20, FM_FAT));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> fat32, make_volume(kRegionBytes - (8u << 20), FM_FAT32));
  return std::vector<Seed>{
      Seed{"fat12.img", std::move(fat12)},
      Seed{"fat16.img", std::move(fat16)},
      Seed{"fat32.img", std::move(fat32)},
  };
}

}  // namespace kx::fuzz
