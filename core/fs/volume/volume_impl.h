// The state behind a Volume: the engine's volume object, its slot, and the open-file tables.
// Everything here is used with the engine's lock held (FsOperation).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/fat/engine.h"
#include "fs/volume/file_numbers.h"
#include "fs/volume/volume.h"

namespace kx::kxfs {

// One open path: a single engine file shared by every file id that opens the path, opened for
// reading and writing whenever the container and the file's attribute allow it, so readers and
// writers of one path coexist (the engine refuses a second open of a file that one open writes).
struct OpenNode {
  OpenNode(std::string engine_path, std::string sharing_key);
  ~OpenNode();  // wipes the engine's sector buffer: it holds file data

  fat::FIL fil{};
  std::string path;    // the engine path, drive prefix included
  std::string key;     // node_key(path)
  int open_count = 0;  // file ids that refer to it; 0 while a failed last close awaits its retry
  bool writable = false;
  // Set once the file lost its entry while open: what it showed then, its number included.
  std::optional<FileStat> entryless;
};

// Success, or the engine's result as an error of the operation named by word.
Result<void> engine_result(fat::FRESULT r, std::string_view word);

struct Volume::Impl {
  Impl(BlockDevice& device, int slot);
  ~Impl();  // wipes the engine's window: it holds directory sectors

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::string root() const { return drive_prefix + "/"; }
  std::string engine_path(std::string_view path) const;
  // The engine path of a caller path, after refusing what the engine would misread.
  Result<std::string> checked_path(std::string_view path, std::string_view word) const;
  bool container_writable() const;

  // The node behind a file id; an unknown id fails with "<word>: bad file id".
  Result<std::shared_ptr<OpenNode>> node_of(uint64_t file_id, std::string_view word) const;
  // The node open under the key of an engine path, or null.
  OpenNode* open_node_at(std::string_view engine_path) const;
  // Issues a new file id on the node.
  uint64_t add_file(const std::shared_ptr<OpenNode>& node);
  // Removes the node's key from the path map, but only while the key still refers to this node.
  void unmap(const OpenNode& node);
  // Opens the node's engine file with mode, for reading and writing when the container allows;
  // a file the engine refuses to write (read-only attribute) is opened for reading when
  // read_fallback is set. Sets writable.
  fat::FRESULT open_engine_file(OpenNode& node, uint8_t mode, bool read_fallback) const;
  // Opens again a node whose engine file was closed after its entry went with its chain left.
  fat::FRESULT reopen_entryless(OpenNode& node) const;
  // What a stat of the file at `fpath` shows; `open` is the node open there, or null.
  Result<FileStat> stat_entry(const std::string& fpath, const OpenNode* open) const;
  // Closes the node's engine file. When the engine no longer holds it, the node leaves the path
  // map. When the close failed, the engine still holds the file and its unsynced data: the node
  // stays mapped, and the next sync, close or the destructor tries again.
  fat::FRESULT close_node(OpenNode& node);
  // Tries again to close the nodes whose last close failed; the first failure is the result.
  Result<void> retry_unclosed(std::string_view word);
  // Every node an open id or the path map refers to, once each.
  std::vector<std::shared_ptr<OpenNode>> reachable_nodes() const;
  // Counts a change a caller can see (a name, a size, a stamp, an attribute), once it is made.
  void note_change() { changes.fetch_add(1, std::memory_order_release); }

  fat::FATFS fatfs{};
  int slot;
  std::string drive_prefix;  // "N:" for slot N: starts every engine path
  std::unordered_map<uint64_t, std::shared_ptr<OpenNode>> files;
  std::unordered_map<std::string, std::shared_ptr<OpenNode>> nodes_by_path;
  uint64_t next_file_id = 1;
  BlockDevice* device;  // not owned
  bool mounted = false;
  std::atomic<uint64_t> changes{0};
  FileNumbers numbers;  // read without the lock by Volume::change_count
};

// Notes a change when it leaves scope: after the change is made, whatever the outcome, since a
// change whose write-through failed stays made in the cache.
class ChangeNote {
 public:
  explicit ChangeNote(Volume::Impl& v) : v_(v) {}
  ~ChangeNote() { v_.note_change(); }
  ChangeNote(const ChangeNote&) = delete;
  ChangeNote& operator=(const ChangeNote&) = delete;

 private:
  Volume::Impl& v_;
};

}  // namespace kx::kxfs
