// Open files: open, close, positional read and write, truncate, fsync. All ids of one path share
// one engine file and with it one file pointer, so every transfer seeks first.
#include <algorithm>
#include <memory>
#include <optional>

#include "block/block_device.h"
#include "fs/volume/engine_path.h"
#include "fs/volume/fs_lock.h"
#include "fs/volume/volume.h"
#include "fs/volume/volume_impl.h"
#include "fs/volume_helpers.h"
#include "kx.h"

namespace kx::kxfs {
namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;  // FAT sizes are 32-bit
constexpr uint32_t kZeroBytes = 1u << 20;
constexpr int kCreates = KX_FS_O_CREATE | KX_FS_O_TRUNCATE | KX_FS_O_EXCLUSIVE;
constexpr int kNeedsWrite = kCreates | KX_FS_O_APPEND;

// Gaps are filled from this one buffer, made on first use and only read afterwards.
const uint8_t* zero_buffer() {
  static const std::unique_ptr<uint8_t[]> zeros(new uint8_t[kZeroBytes]());
  return zeros.get();
}

// Exclusive wins over truncate, truncate over create. Append maps to nothing: each write names
// its offset.
uint8_t engine_mode(int flags) {
  if (flags & KX_FS_O_EXCLUSIVE) return fat::FA_CREATE_NEW;
  if (flags & KX_FS_O_TRUNCATE) return fat::FA_CREATE_ALWAYS;
  if (flags & KX_FS_O_CREATE) return fat::FA_OPEN_ALWAYS;
  return fat::FA_OPEN_EXISTING;
}

bool fits_in_file(uint64_t offset, uint64_t length) {
  return offset <= kMaxFileSize && length <= kMaxFileSize - offset;
}

uint32_t file_size(const OpenNode& node) { return node.fil.obj.objsize; }

// Moves the shared file pointer to offset, which the caller has checked to be below 4 GiB.
fat::FRESULT seek(OpenNode& node, uint64_t offset) {
  return fat::f_lseek(&node.fil, static_cast<uint32_t>(offset));
}

// Grows the file from `from` to `to` by writing zeros: a seek past the end is never relied on, so
// a gap always reads back as zeros.
Result<void> extend(OpenNode& node, uint64_t from, uint64_t to) {
  if (from >= to) return ok();
  fat::FRESULT r = seek(node, from);
  if (r != fat::FR_OK) return fresult_to_error(r, "extend seek");
  if (node.fil.fptr != from) return Error(Status::NoSpace, "extend: could not seek");
  while (from < to) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kZeroBytes, to - from));
    uint32_t written = 0;
    r = fat::f_write(&node.fil, zero_buffer(), n, &written);
    if (r != fat::FR_OK) return fresult_to_error(r, "extend");
    if (written < n) return Error(Status::NoSpace, "extend: volume is full");
    from += written;
  }
  return ok();
}

// Cuts the file at size, freeing the clusters past it.
Result<void> cut(OpenNode& node, uint64_t size) {
  const fat::FRESULT r = seek(node, size);
  if (r != fat::FR_OK) return fresult_to_error(r, "truncate seek");
  return engine_result(fat::f_truncate(&node.fil), "truncate");
}

// Another open of a path that is already open joins its node.
Result<uint64_t> join(Volume::Impl& v, const std::shared_ptr<OpenNode>& node, int flags) {
  if (flags & KX_FS_O_EXCLUSIVE) return Error(Status::Exists, "open: file exists");
  if ((flags & KX_FS_O_WRITE) && !node->writable) return Error(Status::ReadOnly, "open: file is read-only");
  if (flags & KX_FS_O_TRUNCATE) {  // cut for every id that shares the node
    ChangeNote note(v);
    fat::FRESULT r = fat::f_lseek(&node->fil, 0);
    if (r != fat::FR_OK) return fresult_to_error(r, "open: truncate seek");
    r = fat::f_truncate(&node->fil);
    if (r != fat::FR_OK) return fresult_to_error(r, "open: truncate");
  }
  return v.add_file(node);
}

Result<uint64_t> open_new(Volume::Impl& v, std::string engine_path, std::string key, int flags) {
  fat::FILOC entry{};
  const bool exists = fat::f_locate(engine_path.c_str(), &entry) == fat::FR_OK;
  if (exists && (entry.attr & fat::AM_DIR)) return Error(Status::IsDirectory, "open: is a directory");

  const bool want_write = (flags & KX_FS_O_WRITE) != 0;
  auto node = std::make_shared<OpenNode>(std::move(engine_path), std::move(key));
  // Making a file or cutting one is a change; opening one as it is, is not.
  std::optional<ChangeNote> note;
  if (exists ? (flags & KX_FS_O_TRUNCATE) != 0 : (flags & kCreates) != 0) note.emplace(v);
  const fat::FRESULT r = v.open_engine_file(*node, engine_mode(flags), !want_write);
  if (r != fat::FR_OK) {
    // The engine says "denied" for a read-only file; callers need to know it is read-only.
    if (r == fat::FR_DENIED && exists && (entry.attr & fat::AM_RDO)) {
      return Error(Status::ReadOnly, "open: file is read-only");
    }
    return fresult_to_error(r, "open");
  }
  v.nodes_by_path[node->key] = node;
  return v.add_file(node);
}

}  // namespace

Result<uint64_t> Volume::open(std::string_view path, int flags) {
  FsOperation op;
  Impl& v = *impl_;
  if (is_root_path(path)) return Error(Status::IsDirectory, "open: is a directory");
  if ((flags & kNeedsWrite) && !(flags & KX_FS_O_WRITE)) {
    return Error(Status::InvalidArg, "open: create/truncate/append require O_WRITE");
  }
  if ((flags & KX_FS_O_WRITE) && !v.container_writable()) return Error(Status::ReadOnly, "open: read-only volume");

  KX_ASSIGN_OR_RETURN(std::string engine_path, v.checked_path(path, "open"));
  std::string key = node_key(engine_path);
  if (const auto it = v.nodes_by_path.find(key); it != v.nodes_by_path.end()) return join(v, it->second, flags);
  return open_new(v, std::move(engine_path), std::move(key), flags);
}

Result<void> Volume::close(uint64_t file_id) {
  FsOperation op;
  Impl& v = *impl_;
  KX_ASSIGN_OR_RETURN(const std::shared_ptr<OpenNode> node, v.node_of(file_id, "close"));
  // Earlier failed closes are retried here too; their failures are not this close's.
  static_cast<void>(v.retry_unclosed("close"));
  v.files.erase(file_id);
  // Writing the file through stamps its entry: a change, when it was changed since the last one.
  std::optional<ChangeNote> note;
  if (fat::f_modified(&node->fil)) note.emplace(v);
  // The last id closes the engine file; an earlier one syncs what it wrote.
  const fat::FRESULT r = --node->open_count < 1 ? v.close_node(*node) : fat::f_sync(&node->fil);
  KX_TRY(engine_result(r, "close"));
  // The engine writes nothing when the file was not changed since its last sync: a flush owed since
  // a failed fsync is made here all the same.
  return v.device->write_out();
}

Result<size_t> Volume::read(uint64_t file_id, uint64_t offset, MutableBytes buffer) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::shared_ptr<OpenNode> node, impl_->node_of(file_id, "read"));
  const uint64_t size = file_size(*node);
  if (offset >= size) return size_t{0};
  fat::FRESULT r = seek(*node, offset);
  if (r != fat::FR_OK) return fresult_to_error(r, "read seek");
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - offset));
  uint32_t got = 0;
  r = fat::f_read(&node->fil, buffer.data(), want, &got);
  if (r != fat::FR_OK) return fresult_to_error(r, "read");
  return size_t{got};
}

Result<size_t> Volume::write(uint64_t file_id, uint64_t offset, ByteView data) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::shared_ptr<OpenNode> node, impl_->node_of(file_id, "write"));
  if (!node->writable) return Error(Status::ReadOnly, "write: file is read-only");
  if (data.empty()) return size_t{0};
  if (!fits_in_file(offset, data.size())) return Error(Status::NoSpace, "write: FAT files are limited to 4 GiB");
  ChangeNote note(*impl_);
  KX_TRY(extend(*node, file_size(*node), offset));
  fat::FRESULT r = seek(*node, offset);
  if (r != fat::FR_OK) return fresult_to_error(r, "write seek");
  if (node->fil.fptr != offset) return Error(Status::NoSpace, "write: could not extend file");
  uint32_t written = 0;
  r = fat::f_write(&node->fil, data.data(), static_cast<uint32_t>(data.size()), &written);
  if (r != fat::FR_OK) return fresult_to_error(r, "write");
  if (written < data.size()) return Error(Status::NoSpace, "write: volume is full");
  return size_t{written};
}

Result<void> Volume::truncate(uint64_t file_id, uint64_t size) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::shared_ptr<OpenNode> node, impl_->node_of(file_id, "truncate"));
  if (!node->writable) return Error(Status::ReadOnly, "truncate: file is read-only");
  if (size > kMaxFileSize) return Error(Status::NoSpace, "truncate: FAT files are limited to 4 GiB");
  ChangeNote note(*impl_);
  const uint64_t current = file_size(*node);
  if (size < current) {
    KX_TRY(cut(*node, size));
  } else {
    Result<void> grown = extend(*node, current, size);
    // A size that cannot be reached leaves the file as it was, its new clusters freed again.
    if (!grown.ok()) {
      static_cast<void>(cut(*node, current));
      return grown;
    }
  }
  // A stat of an open file takes its time from the entry, which the engine stamps only when it
  // writes the file through: written now, the answer to the size change and every stat after it
  // carry the change's time, not that of the last flush.
  return engine_result(fat::f_sync(&node->fil), "truncate");
}

Result<void> Volume::fsync(uint64_t file_id) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::shared_ptr<OpenNode> node, impl_->node_of(file_id, "fsync"));
  std::optional<ChangeNote> note;
  if (fat::f_modified(&node->fil)) note.emplace(*impl_);
  const fat::FRESULT r = fat::f_sync(&node->fil);
  KX_TRY(engine_result(r, "fsync"));
  return impl_->device->flush();
}

}  // namespace kx::kxfs
