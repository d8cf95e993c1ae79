// The layer's file-system object, shared by its mount and dispatcher code and its FUSE
// operations.
#pragma once

#include <unistd.h>

#include <string>
#include <thread>

#include "fsp/fsp.h"
#include "fsp/fuse_library.h"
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
};

// Set on a dispatcher thread once it serves a request: only there does FUSE know a requester.
extern thread_local bool t_serving_request;

// The FUSE operations that call the handler table.
const struct fuse_operations& fsp_fuse_operations();

}  // namespace kxwin
