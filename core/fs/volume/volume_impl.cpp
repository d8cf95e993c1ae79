/*
 * Holds the bookkeeping behind a volume: caller paths become engine paths, and file ids and
 * sharing keys map to shared OpenNode records whose engine files are opened, closed and retried
 * here. A node is reached from the id table (one entry per id) and from the path map (one entry
 * per key). close_node drops the path entry only once the engine has let go of the file, so a node
 * whose last close failed stays mapped with open_count 0 until retry_unclosed succeeds.
 */
#include "fs/volume/volume_impl.h"

#include <unordered_set>

#include "block/block_device.h"
#include "crypto/secure_memory.h"
#include "fs/volume/engine_path.h"
#include "fs/volume_helpers.h"

namespace kx::kxfs {

Result<void> engine_result(fat::FRESULT r, std::string_view word) {
  if (r != fat::FR_OK) return fresult_to_error(r, std::string(word));
  return ok();
}

OpenNode::OpenNode(std::string engine_path, std::string sharing_key)
    : path(std::move(engine_path)), key(std::move(sharing_key)) {}

// Only the sector buffer: zeroing the whole record would also zero its chain list's pointers
// before their destructor runs, and leak the list of a file whose close failed.
OpenNode::~OpenNode() { secure_zero(fil.buf, sizeof fil.buf); }

Volume::Impl::Impl(BlockDevice& dev, int drive)
    : slot(drive), drive_prefix(std::to_string(drive) + ":"), device(&dev) {}

Volume::Impl::~Impl() { secure_zero(&fatfs, sizeof fatfs); }

std::string Volume::Impl::engine_path(std::string_view path) const { return fat_path(drive_prefix, path); }

// Bad bytes are refused in the caller's path before the prefix is added; name ends are checked on
// the full engine path.
Result<std::string> Volume::Impl::checked_path(std::string_view path, std::string_view word) const {
  KX_TRY(check_path_bytes(path, word));
  std::string out = engine_path(path);
  KX_TRY(check_name_ends(out, word));
  return out;
}

bool Volume::Impl::container_writable() const { return !device->read_only(); }

Result<std::shared_ptr<OpenNode>> Volume::Impl::node_of(uint64_t file_id, std::string_view word) const {
  const auto it = files.find(file_id);
  if (it == files.end()) return Error(Status::InvalidArg, std::string(word) + ": bad file id");
  return it->second;
}

OpenNode* Volume::Impl::open_node_at(std::string_view engine_path) const {
  const auto it = nodes_by_path.find(node_key(engine_path));
  return it == nodes_by_path.end() ? nullptr : it->second.get();
}

uint64_t Volume::Impl::add_file(const std::shared_ptr<OpenNode>& node) {
  // The counter only grows, so a closed id is never issued again.
  const uint64_t id = next_file_id++;
  files.emplace(id, node);
  ++node->open_count;
  return id;
}

void Volume::Impl::unmap(const OpenNode& node) {
  const auto it = nodes_by_path.find(node.key);
  // The pointer test stops an older node from unmapping a newer one that now holds the same key.
  if (it != nodes_by_path.end() && it->second.get() == &node) nodes_by_path.erase(it);
}

fat::FRESULT Volume::Impl::open_engine_file(OpenNode& node, uint8_t mode, bool read_fallback) const {
  // Starting from FR_DENIED lets a read-only container skip the read-write open and go straight to
  // the read fallback; writable is set only when the read-write open succeeded.
  fat::FRESULT r = fat::FR_DENIED;
  if (container_writable()) r = fat::f_open(&node.fil, node.path.c_str(), mode | fat::FA_READ | fat::FA_WRITE);
  node.writable = r == fat::FR_OK;
  if (r == fat::FR_DENIED && read_fallback) r = fat::f_open(&node.fil, node.path.c_str(), mode | fat::FA_READ);
  return r;
}

fat::FRESULT Volume::Impl::reopen_entryless(OpenNode& node) const {
  const uint8_t mode = node.writable ? fat::FA_READ | fat::FA_WRITE : fat::FA_READ;
  return fat::f_reopen_entryless(&node.fil, drive_prefix.c_str(), mode);
}

fat::FRESULT Volume::Impl::close_node(OpenNode& node) {
  const fat::FRESULT r = fat::f_close(&node.fil);
  // FR_INVALID_OBJECT is taken as the engine no longer holding the file, so the node leaves the
  // map as on success; any other failure keeps it mapped for a retry.
  if (r == fat::FR_OK || r == fat::FR_INVALID_OBJECT) unmap(node);
  return r;
}

Result<void> Volume::Impl::retry_unclosed(std::string_view word) {
  // Collected first because close_node may erase from nodes_by_path while it is being walked.
  std::vector<std::shared_ptr<OpenNode>> unclosed;
  for (const auto& [key, node] : nodes_by_path) {
    if (node->open_count == 0) unclosed.push_back(node);
  }
  Result<void> result = ok();
  for (const auto& node : unclosed) {
    const fat::FRESULT r = close_node(*node);
    // Every candidate is tried even after a failure; only the first error is kept.
    if (r != fat::FR_OK && r != fat::FR_INVALID_OBJECT && result.ok()) result = fresult_to_error(r, std::string(word));
  }
  return result;
}

std::vector<std::shared_ptr<OpenNode>> Volume::Impl::reachable_nodes() const {
  std::vector<std::shared_ptr<OpenNode>> out;
  // A node is usually in both maps; the set keeps each once, ids first.
  std::unordered_set<const OpenNode*> seen;
  auto add = [&](const std::shared_ptr<OpenNode>& node) {
    if (seen.insert(node.get()).second) out.push_back(node);
  };
  for (const auto& [id, node] : files) add(node);
  for (const auto& [key, node] : nodes_by_path) add(node);
  return out;
}

}  // namespace kx::kxfs
