// The layer's file-system object, shared by its mount and dispatcher code and its FUSE
// operations.
#pragma once

#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "fsp/fsp.h"
#include "fsp/fsp_paths.h"
#include "fsp/fuse_library.h"
#include "fsp/kernel_names.h"
#include "fsp/unmount_watcher.h"

namespace kxwin {

struct FspFileSystem {
  FspVolumeParams params;
  const FspFileSystemInterface* interface = nullptr;
  void* user = nullptr;
  const FuseLibrary* lib = nullptr;
  struct fuse* fuse = nullptr;
  struct fuse_loop_config* loop_config = nullptr;
  std::string mount_point;
  // Why the last FspFileSystemSetMountPoint failed, in the words of whoever refused.
  std::string mount_error;
  // Every file belongs to the user who mounted the vault.
  uid_t owner = getuid();
  gid_t group = getgid();
  bool mounted = false;
  UnmountWatcher watcher;
  std::thread loop;
  // The mount's root, held open while the dispatcher runs: a request on it wakes a dispatcher
  // thread when the loop is told to end, even after the mount was detached.
  int wake_fd = -1;
  std::thread waker;
  // Hidden files by kernel node, and the hidden names FUSE gave them (hidden_nodes.h).
  std::mutex hidden_nodes_lock;
  std::unordered_map<uint64_t, std::string> hidden_nodes;
  std::atomic<size_t> hidden_node_count{0};  // spares every other request the lock
  KernelNames kernel_names;  // the nodes the kernel holds for each spelling of a name
  // The mount's own open of its root while it writes back the kernel's cache at unmount. FUSE's
  // loop, once told to end, drops a request that a dispatcher thread has read but not begun; were
  // that the release of this open, the handle FUSE made for the folder would never be freed.
  std::atomic<pid_t> own_root_opener{0};  // the thread opening it, while it does
  std::mutex own_root_lock;
  std::condition_variable own_root_released;
  uint64_t own_root = 0;  // the open's handle, until its release was served
};

// Set on a dispatcher thread once it serves a request: only there does FUSE know a requester.
extern thread_local bool t_serving_request;

// The FUSE operations that call the handler table.
const struct fuse_operations& fsp_fuse_operations();
// Some of them on a given file system, for requests the layer answers itself: `fi` null names the
// file by `path`.
int fsp_getattr(FspFileSystem* fs, const char* path, struct stat* st, struct fuse_file_info* fi);
int fsp_chmod(FspFileSystem* fs, const char* path, mode_t mode, struct fuse_file_info* fi);
int fsp_truncate(FspFileSystem* fs, const char* path, off_t size, struct fuse_file_info* fi);
int fsp_utimens(FspFileSystem* fs, const char* path, const struct timespec tv[2], struct fuse_file_info* fi);
// A folder opened and a folder's release served, on a dispatcher thread: the mount waits for the
// release of its own open of the root (FspFileSystem::own_root).
void note_folder_opened(FspFileSystem* fs, uint64_t handle);
void note_folder_released(FspFileSystem* fs, uint64_t handle);

}  // namespace kxwin
