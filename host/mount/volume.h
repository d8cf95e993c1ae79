// The host's record of one mounted vault, and the per-open context of its request handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fsp/fsp.h"
#include "kx.h"
#include "kxwin.h"
#include "mount/caller_identity.h"

namespace kxwin {

// One open of a file or folder. `lock` guards path and handle: a rename elsewhere rewrites the
// path while requests on this open read it, and a lazy reopen must happen once.
struct FileContext {
  std::mutex lock;
  std::string path;     // the core path: UTF-8, "/" separators, the root is "/"
  uint64_t handle = 0;  // core file handle; 0 = none (folders never have one)
  int32_t mode = 0;     // core open flags
  uint8_t is_dir = 0;
  std::unique_ptr<FspDirectoryBuffer> dir_buffer;
};

// A file the facility hid under a name of its own.
struct HiddenFile {
  std::string folder;  // where the facility names it, followed through renames; empty once removed
  std::string kept;    // where the file is now; empty once a rename replaced it
  bool set_aside = false;  // whether the mount set it aside, to be removed with the hidden name
  // A core handle on the file while the name lasts: a rename over the file sets it aside, and
  // nothing removes it, while the facility may still open it by the name. 0 when none.
  uint64_t held = 0;
};

}  // namespace kxwin

struct kxwin_volume {
  kx_fs* fs = nullptr;  // not owned
  kxwin::FspFileSystem* file_system = nullptr;
  std::string mount_point;  // as the caller gave it
  std::string directory;    // the directory mounted on
  std::string label;
  uint8_t read_only = 0;
  kxwin::CallerCache callers;
  std::mutex contexts_mutex;
  std::unordered_set<kxwin::FileContext*> contexts;
  std::atomic<uint8_t> mounted{0};
  void (*on_unmount)(void*) = nullptr;
  void* user = nullptr;
  // The facility's hidden names of files unlinked while open, by their last level (each is unique),
  // with their folders and where those files were set aside (unlinked_files.h).
  std::mutex hidden_mutex;
  std::unordered_map<std::string, kxwin::HiddenFile> hidden;
};
