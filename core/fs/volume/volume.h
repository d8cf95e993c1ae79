// One FAT volume on one block device, behind a small path- and id-based file interface: every
// call of the process into the FAT engine goes through a Volume, serialised by one mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {
class BlockDevice;
}

namespace kx::kxfs {

// The root's file number. A file's number stays whatever spelling its name is asked for in and
// wherever renames take it; the name a rename lands on shows the number of the file that came,
// and no two files that exist at once share one (file_numbers.h).
inline constexpr uint64_t kRootFileNumber = 1;

struct FileStat {
  uint64_t size = 0;
  bool is_dir = false;
  bool read_only = false;
  bool hidden = false;
  int64_t mtime = 0;   // Unix seconds; 0 when the entry has no stamp
  int64_t crtime = 0;
  uint64_t file_number = 0;
};

struct DirEntry {
  std::string name;  // the long name, UTF-8
  uint64_t size = 0;
  bool is_dir = false;
  bool read_only = false;
  bool hidden = false;
  int64_t mtime = 0;
  int64_t crtime = 0;
  uint64_t file_number = 0;
};

struct VolumeStats {
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
  uint32_t cluster_bytes = 0;
  uint32_t fat_bits = 0;  // 12, 16 or 32
};

// Paths are UTF-8 with "/" separators, relative to the root ("", "/" or "\" name the root).
// File ids count from 1 and are never reused; all ids of one path share one open file, so an id
// has no position of its own: reads and writes name their offset.
class Volume {
 public:
  // Takes a FAT volume slot and mounts the volume the device holds; never formats. The device
  // must outlive the volume.
  static Result<std::unique_ptr<Volume>> mount(BlockDevice& device);
  // Writes a new FAT volume over the device, labels it (an empty label keeps "NO NAME") and
  // mounts it.
  static Result<std::unique_ptr<Volume>> format(BlockDevice& device, std::string_view label);
  // Closes what is still open, unmounts, flushes the device and frees the slot.
  ~Volume();

  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // flags: KX_FS_O_* (kx.h).
  Result<uint64_t> open(std::string_view path, int flags);
  Result<void> close(uint64_t file_id);
  // Bytes read; 0 at or past the end of the file.
  Result<size_t> read(uint64_t file_id, uint64_t offset, MutableBytes buffer);
  // A gap before offset is filled with zeros. Fewer bytes than asked fail with "volume is full".
  Result<size_t> write(uint64_t file_id, uint64_t offset, ByteView data);
  Result<void> truncate(uint64_t file_id, uint64_t size);
  // Syncs the file, then flushes the block device: everything written so far is durable.
  Result<void> fsync(uint64_t file_id);
  // Syncs every open file, then flushes the block device.
  Result<void> sync();

  Result<void> mkdir(std::string_view path);
  Result<void> unlink(std::string_view path);
  Result<void> rmdir(std::string_view path);
  // Replaces an existing target of the same kind, unless `replace` is false: an existing target then
  // fails the rename with Exists. Open files below the source follow it.
  Result<void> rename(std::string_view from, std::string_view to, bool replace = true);
  // Renames `from` over the file `to` as rename does, also while `to` is open: the file it replaces
  // keeps its data in `keeper`, an empty file the caller made, where its open ids follow it.
  Result<void> rename_keeping_target(std::string_view from, std::string_view to, std::string_view keeper);
  // Where no folder can take a file that is still open: the file at `path`, which must be open,
  // loses its entry and lives on under `kept`, a path no entry has, until its last close frees its
  // data. Its opens follow it there, and stat answers for it by that path with its number.
  Result<void> unlink_open(std::string_view path, std::string_view kept);
  // rename_keeping_target without a keeper: an open target lives on under `kept` as unlink_open
  // leaves a file.
  Result<void> rename_leaving_target(std::string_view from, std::string_view to, std::string_view kept);
  Result<FileStat> stat(std::string_view path);
  // The file an id has open, wherever renames have taken it since.
  Result<FileStat> stat(uint64_t file_id);
  Result<std::vector<DirEntry>> readdir(std::string_view path);
  Result<void> set_mtime(std::string_view path, int64_t mtime_unix);
  Result<void> set_read_only(std::string_view path, bool on);
  Result<VolumeStats> statfs();
  // Moves after every change of a name, a size, a stamp or an attribute, through any caller; reads,
  // listings and syncs of unchanged files leave it. Read without the volume's lock: a caller that
  // read it before reading the volume knows, when it still reads the same, that nothing changed since.
  uint64_t change_count() const;

  // The state behind a volume (volume_impl.h), shared by the files of the volume layer.
  struct Impl;

 private:
  explicit Volume(std::unique_ptr<Impl> impl);
  static Result<std::unique_ptr<Volume>> mount_or_format(BlockDevice& device, bool format, std::string_view label);

  std::unique_ptr<Impl> impl_;
};

}  // namespace kx::kxfs
