// What the kernel asked for in the request a dispatcher thread serves. FUSE's high-level layer
// may call several operations for one request, among them renames of its own: it hides a file
// that a program unlinked, or that a rename replaces, while FUSE counts it open. The requests are
// read through this layer, so that an operation can tell which request it serves.
#pragma once

#include <cstdint>
#include <string>

namespace kxwin {

struct FspFileSystem;

struct KernelRequest {
  FspFileSystem* fs = nullptr;  // the file system it is for, once read through this layer
  uint32_t opcode = 0;   // the protocol's request code; 0 before a request was read
  uint64_t node = 0;     // the node it is on: the file, or the folder of `name`
  std::string name;      // the name it makes, removes or renames, in its folder
  uint64_t new_folder = 0;  // a rename's target folder
  std::string new_name;  // a rename's target name, in its folder
  uint32_t open_flags = 0;  // an open's flags
  // Where FUSE hid a rename's target, until the rename proper that follows is made.
  std::string hidden_target;
};

// The request the calling dispatcher thread serves.
KernelRequest& current_kernel_request();

// Has the file system's session read its requests through this layer, on the device it already
// uses, from now until forget_kernel_requests.
bool watch_kernel_requests(FspFileSystem* fs);
void forget_kernel_requests(FspFileSystem* fs);

// Why FUSE renames a file to `to` while serving the current request: it does not (the rename a
// program asked for), or it hides a file a program unlinked, or the target a program's rename
// replaces.
enum class FuseHiding { kNone, kUnlinkedFile, kRenameTarget };
FuseHiding fuse_hiding_by_rename(const std::string& to);

}  // namespace kxwin
