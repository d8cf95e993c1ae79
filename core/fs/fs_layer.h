// The file-system layer behind a begun kx_fs: numbered file handles with the access each was opened
// for, the time of the last operation, and the export-protection gate that asks the vault's policy
// before a file is opened for reading and before every read. Everything else goes to the volume.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/secure_memory.h"
#include "frame/caller_context.h"
#include "frame/result.h"
#include "fs/volume/volume.h"
#include "policy/policy.h"

namespace kx::kxfs {

class FileSystem {
 public:
  // Hears of every refused open or read, with no lock of this layer or the volume held.
  using DenyCallback = std::function<void(const CallerContext& caller, const std::string& path)>;

  // Neither is owned; both outlive the layer.
  FileSystem(Volume& volume, policy::Policy& policy);
  // Closes every handle still open in the volume.
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Handles count from 1 and are never reused. Opening with KX_FS_O_READ passes the gate first.
  Result<uint64_t> open(const std::string& path, int flags, const CallerContext& caller);
  // Every read passes the gate, so a policy changed after the open still applies.
  Result<size_t> read(uint64_t handle, uint64_t offset, MutableBytes buffer, const CallerContext& caller);
  Result<size_t> write(uint64_t handle, uint64_t offset, ByteView data);
  Result<void> truncate(uint64_t handle, uint64_t size);
  // The handle is gone even when the volume's close fails.
  Result<void> release(uint64_t handle);
  Result<void> fsync(uint64_t handle);

  // Cuts or extends an existing file without a handle.
  Result<void> truncate_path(const std::string& path, uint64_t size);
  Result<FileStat> getattr(const std::string& path);
  // The open file itself, under whatever name it has now (or none, once unlinked).
  Result<FileStat> fgetattr(uint64_t handle);
  Result<std::vector<DirEntry>> readdir(const std::string& path);
  Result<void> mkdir(const std::string& path);
  Result<void> rmdir(const std::string& path);
  Result<void> unlink(const std::string& path);
  Result<void> rename(const std::string& from, const std::string& to);
  Result<void> set_read_only(const std::string& path, bool read_only);
  Result<void> utimens(const std::string& path, int64_t mtime_unix);
  Result<VolumeStats> statfs();
  Result<void> sync();
  // The folder of files removed while open (set_aside.h).
  Result<void> set_aside(const std::string& path, std::string& kept);
  // A rename over a target that may be open (set_aside.h).
  Result<void> rename_setting_aside(const std::string& from, const std::string& to, std::string& kept);
  Result<void> prepare_set_aside();
  Result<void> purge_set_aside();

  void set_deny_callback(DenyCallback callback);

  // Unix seconds at which the last operation began (or the layer was made), failed ones included;
  // statfs and getattr of the root leave it, since they only read the volume's figures.
  int64_t last_activity() const { return last_activity_.load(std::memory_order_relaxed); }
  // Opens and reads the gate refused.
  uint64_t policy_denials() const { return policy_denials_.load(std::memory_order_relaxed); }
  bool reads_ask_policy() const { return policy_.export_protection(); }
  // Moves after every change of the volume, made through this layer by any caller (volume.h).
  uint64_t change_count() const { return volume_.change_count(); }

 private:
  struct HandleEntry {
    uint64_t file_id = 0;
    std::string path;  // as the caller gave it to open: the gate and its message use it
    int flags = 0;
  };

  void stamp();
  Result<void> check_read_allowed(const CallerContext& caller, const std::string& path);
  // A copy, used after the table's lock is released.
  Result<HandleEntry> lookup_handle(uint64_t handle);

  Volume& volume_;
  policy::Policy& policy_;
  // Held only for table work, never across a volume call, except by the destructor, which holds
  // it around its closes (this lock, then the volume's).
  std::mutex handles_mutex_;
  std::unordered_map<uint64_t, HandleEntry> handles_;  // guarded by handles_mutex_
  uint64_t next_handle_ = 1;                            // guarded by handles_mutex_
  std::atomic<int64_t> last_activity_;
  std::atomic<uint64_t> policy_denials_{0};
  // Held across the steps of a set-aside (the folder made, the file moved in) and around every
  // removal of a folder, so the folder is never removed between the two; before the volume's lock.
  std::mutex set_aside_mutex_;
  // Held only to copy or replace the callback.
  std::mutex callback_mutex_;
  DenyCallback deny_callback_;  // guarded by callback_mutex_
};

}  // namespace kx::kxfs
