#include "fsp/hidden_nodes.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fsp/fsp_internal.h"
#include "fsp/kernel_names.h"

namespace kxwin {
namespace {

constexpr size_t kPrefixLength = 12;  // ".fuse_hidden", followed by the node and a counter in hex

// FUSE writes the node's number into the name, as 8 hex digits of its low 32 bits.
uint64_t node_of(const std::string& hidden_path) {
  return std::strtoull(last_level(hidden_path).substr(kPrefixLength, 8).c_str(), nullptr, 16);
}

// The hidden name FUSE gave a node, or "" for a node it hid none of; under hidden_nodes_lock.
std::string name_of_node(const FspFileSystem* fs, uint64_t node) {
  return fs->hidden_nodes.count(node) == 0 ? std::string() : fs->hidden_nodes.at(node);
}

void to_fuse_attr(const struct stat& st, fuse_attr& attr) {
  attr.ino = st.st_ino;
  attr.size = static_cast<uint64_t>(st.st_size);
  attr.blocks = static_cast<uint64_t>(st.st_blocks);
  attr.atime = static_cast<uint64_t>(st.st_atim.tv_sec);
  attr.mtime = static_cast<uint64_t>(st.st_mtim.tv_sec);
  attr.ctime = static_cast<uint64_t>(st.st_ctim.tv_sec);
  attr.atimensec = static_cast<uint32_t>(st.st_atim.tv_nsec);
  attr.mtimensec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  attr.ctimensec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  attr.mode = st.st_mode;
  attr.nlink = 0;  // unlinked
  attr.uid = st.st_uid;
  attr.gid = st.st_gid;
  attr.blksize = static_cast<uint32_t>(st.st_blksize);
}

// A change of attributes without an open file, in the order FUSE applies one.
int apply(FspFileSystem* fs, const char* name, const fuse_setattr_in& change) {
  int result = 0;
  if (change.valid & FATTR_MODE) result = fsp_chmod(fs, name, change.mode, nullptr);
  if (result == 0 && (change.valid & FATTR_SIZE)) result = fsp_truncate(fs, name, static_cast<off_t>(change.size), nullptr);
  if (result == 0 && (change.valid & (FATTR_MTIME | FATTR_MTIME_NOW))) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (!(change.valid & FATTR_MTIME_NOW)) times[1] = {static_cast<time_t>(change.mtime), static_cast<long>(change.mtimensec)};
    result = fsp_utimens(fs, name, times, nullptr);
  }
  return result;
}

void reply(int fd, uint64_t unique, int result, const struct stat& st, uint32_t timeout_ms) {
  fuse_out_header header{};
  fuse_attr_out out{};
  header.unique = unique;
  header.error = result;
  header.len = sizeof header;
  if (result == 0) {
    out.attr_valid = timeout_ms / 1000;
    out.attr_valid_nsec = timeout_ms % 1000 * 1000000;
    to_fuse_attr(st, out.attr);
    header.len += sizeof out;
  }
  struct iovec parts[2] = {{&header, sizeof header}, {&out, sizeof out}};
  (void)writev(fd, parts, result == 0 ? 2 : 1);
}

}  // namespace

void note_hidden_node(FspFileSystem* fs, const std::string& hidden_path) {
  std::lock_guard<std::mutex> lock(fs->hidden_nodes_lock);
  // The name alone: the file's folder may be renamed or removed meanwhile.
  fs->hidden_nodes[node_of(hidden_path)] = last_level(hidden_path);
  fs->hidden_node_count = fs->hidden_nodes.size();
}

bool unlinks_now(FspFileSystem* fs, const std::string& path, bool by_program) {
  if (!FspIsHiddenName(path)) return true;
  std::lock_guard<std::mutex> lock(fs->hidden_nodes_lock);
  const uint64_t node = node_of(path);
  // A program's own file of such a name is a file like any other.
  if (name_of_node(fs, node) != last_level(path)) return true;
  if (!by_program) return false;
  fs->hidden_nodes.erase(node);
  fs->hidden_node_count = fs->hidden_nodes.size();
  return true;
}

bool answer_for_hidden_node(FspFileSystem* fs, int fd, const fuse_in_header& request, const char* args, size_t size) {
  if (fs->hidden_node_count == 0 || (request.opcode != FUSE_GETATTR && request.opcode != FUSE_SETATTR)) return false;
  // A request that names an open file FUSE answers from that file (nullpath_ok), which stays the
  // same whatever becomes of names meanwhile.
  if (request.opcode == FUSE_GETATTR) {
    fuse_getattr_in query{};
    if (size < sizeof query) return false;
    std::memcpy(&query, args, sizeof query);
    if (query.getattr_flags & FUSE_GETATTR_FH) return false;
  }
  fuse_setattr_in change{};
  if (request.opcode == FUSE_SETATTR) {
    if (size < sizeof change) return false;
    std::memcpy(&change, args, sizeof change);
    if (change.valid & FATTR_FH) return false;
  }
  std::string name;
  {
    std::lock_guard<std::mutex> lock(fs->hidden_nodes_lock);
    name = name_of_node(fs, request.nodeid);
  }
  if (name.empty()) return false;
  struct stat st{};
  int result = request.opcode == FUSE_SETATTR ? apply(fs, name.c_str(), change) : 0;
  if (result == 0) result = fsp_getattr(fs, name.c_str(), &st, nullptr);
  reply(fd, request.unique, result, st, fs->params.FileInfoTimeout);
  return true;
}

void forget_hidden_nodes(FspFileSystem* fs, const fuse_in_header& request, const char* args, size_t size) {
  if (fs->hidden_node_count == 0) return;
  const std::vector<uint64_t> nodes = forgotten_nodes(request, args, size);
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(fs->hidden_nodes_lock);
    for (const uint64_t node : nodes) {
      std::string name = name_of_node(fs, node);
      if (name.empty()) continue;
      names.push_back(std::move(name));
      fs->hidden_nodes.erase(node);
    }
    fs->hidden_node_count = fs->hidden_nodes.size();
  }
  for (const std::string& name : names) fs->interface->DeleteFileByName(fs, name.c_str());
}

}  // namespace kxwin
