// Operations on names: folders made and removed, files removed, attributes, listings, stamps and
// the volume's space.
#include <memory>

#include "fs/fat/port.h"
#include "fs/volume/engine_path.h"
#include "fs/volume/fs_lock.h"
#include "fs/volume/volume.h"
#include "fs/volume/volume_impl.h"
#include "fs/volume_helpers.h"

namespace kx::kxfs {
namespace {

// An open file's entry holds the size it had when it was last flushed; callers that append or
// page at "the end of the file" need the size it has now.
// Every spelling of a name finds the one entry, so a file has one number however it is asked for,
// and programs that compare numbers see one file.
template <typename Record>
void fill_from(const FileNumbers& numbers, const fat::FILINFO& info, const OpenNode* open, Record& out) {
  out.size = open != nullptr ? open->fil.obj.objsize : info.fsize;
  out.is_dir = (info.fattrib & fat::AM_DIR) != 0;
  out.read_only = (info.fattrib & fat::AM_RDO) != 0;
  out.hidden = (info.fattrib & fat::AM_HID) != 0;
  out.mtime = fat_time_to_unix(info.fdate, info.ftime);
  out.crtime = fat_time_to_unix(info.crdate, info.crtime);
  out.file_number = numbers.at(info.dir_clust, info.dir_ofs);
}

}  // namespace

Result<FileStat> Volume::Impl::stat_entry(const std::string& fpath, const OpenNode* open) const {
  if (open != nullptr && open->entryless) {
    FileStat st = *open->entryless;
    st.size = open->fil.obj.objsize;
    return st;
  }
  auto info = std::make_unique<fat::FILINFO>();
  KX_TRY(engine_result(fat::f_stat(fpath.c_str(), info.get()), "stat"));
  FileStat st;
  fill_from(numbers, *info, open, st);
  return st;
}

Result<void> Volume::unlink_open(std::string_view path, std::string_view kept) {
  FsOperation op;
  Impl& v = *impl_;
  KX_ASSIGN_OR_RETURN(const std::string fpath, v.checked_path(path, "unlink"));
  KX_ASSIGN_OR_RETURN(const std::string kpath, v.checked_path(kept, "unlink"));
  const auto it = v.nodes_by_path.find(node_key(fpath));
  if (it == v.nodes_by_path.end() || it->second->entryless) return Error(Status::InvalidArg, "unlink: file is not open");
  const std::shared_ptr<OpenNode> node = it->second;
  KX_ASSIGN_OR_RETURN(FileStat shown, v.stat_entry(fpath, node.get()));
  fat::FILOC place{};
  KX_TRY(engine_result(fat::f_locate(fpath.c_str(), &place), "unlink"));
  ChangeNote note(v);
  const uint32_t fptr = node->fil.fptr;
  KX_TRY(engine_result(fat::f_close(&node->fil), "unlink: close open file"));
  const fat::FRESULT r = fat::f_unlink_leaving_chain(fpath.c_str());
  // A removal whose write-through failed is made all the same; one refused leaves the file as it was.
  fat::FILOC left{};
  if (fat::f_locate(fpath.c_str(), &left) == fat::FR_OK) {
    const fat::FRESULT reopened = v.open_engine_file(*node, fat::FA_OPEN_EXISTING, true);
    if (reopened == fat::FR_OK) fat::f_lseek(&node->fil, fptr);
    return engine_result(r != fat::FR_OK ? r : reopened, "unlink");
  }
  v.numbers.renew(place);
  v.unmap(*node);
  node->path = kpath;
  node->key = node_key(kpath);
  node->entryless = shown;
  v.nodes_by_path[node->key] = node;
  KX_TRY(engine_result(v.reopen_entryless(*node), "unlink: reopen"));
  return engine_result(r, "unlink");
}

Result<void> Volume::mkdir(std::string_view path) {
  FsOperation op;
  if (is_root_path(path)) return Error(Status::Exists, "mkdir: root exists");
  KX_ASSIGN_OR_RETURN(const std::string fpath, impl_->checked_path(path, "mkdir"));
  ChangeNote note(*impl_);
  return engine_result(fat::f_mkdir(fpath.c_str()), "mkdir");
}

Result<void> Volume::unlink(std::string_view path) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::string fpath, impl_->checked_path(path, "unlink"));
  ChangeNote note(*impl_);
  uint8_t attr = 0;  // the root is an invalid name
  const fat::FRESULT r = fat::f_unlink_kind(fpath.c_str(), 0, fat::AM_DIR | fat::AM_RDO, &attr);
  if (r == fat::FR_DENIED && (attr & fat::AM_DIR)) return Error(Status::IsDirectory, "unlink: is a directory");
  if (r == fat::FR_DENIED && (attr & fat::AM_RDO)) return Error(Status::ReadOnly, "unlink: file is read-only");
  if (r == fat::FR_LOCKED) return Error(Status::Busy, "unlink: file is open");
  return engine_result(r, "unlink");
}

Result<void> Volume::rmdir(std::string_view path) {
  FsOperation op;
  if (is_root_path(path)) return Error(Status::InvalidArg, "rmdir: cannot remove root");
  KX_ASSIGN_OR_RETURN(const std::string fpath, impl_->checked_path(path, "rmdir"));
  ChangeNote note(*impl_);
  uint8_t attr = 0;
  const fat::FRESULT r = fat::f_unlink_kind(fpath.c_str(), fat::AM_DIR, 0, &attr);
  if (r == fat::FR_DENIED && !(attr & fat::AM_DIR)) return Error(Status::NotDirectory, "rmdir: not a directory");
  // The engine also refuses a folder with the read-only attribute this way.
  if (r == fat::FR_DENIED) return Error(Status::NotEmpty, "rmdir: directory not empty");
  if (r == fat::FR_LOCKED) return Error(Status::Busy, "rmdir: directory is open");
  return engine_result(r, "rmdir");
}

Result<FileStat> Volume::stat(std::string_view path) {
  FsOperation op;
  if (is_root_path(path)) {
    FileStat st;
    st.is_dir = true;
    st.file_number = kRootFileNumber;
    return st;
  }
  KX_ASSIGN_OR_RETURN(const std::string fpath, impl_->checked_path(path, "stat"));
  return impl_->stat_entry(fpath, impl_->open_node_at(fpath));
}

Result<FileStat> Volume::stat(uint64_t file_id) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::shared_ptr<OpenNode> node, impl_->node_of(file_id, "stat"));
  return impl_->stat_entry(node->path, node.get());
}

Result<std::vector<DirEntry>> Volume::readdir(std::string_view path) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::string fpath, impl_->checked_path(path, "readdir"));
  fat::DIR dir{};
  KX_TRY(engine_result(fat::f_opendir(&dir, fpath.c_str()), "readdir"));
  std::vector<DirEntry> entries;
  auto info = std::make_unique<fat::FILINFO>();
  for (;;) {
    const fat::FRESULT r = fat::f_readdir(&dir, info.get());
    if (r != fat::FR_OK) {
      fat::f_closedir(&dir);
      return fresult_to_error(r, "readdir");
    }
    if (info->fname[0] == '\0') break;  // the end of the folder
    DirEntry& entry = entries.emplace_back();
    entry.name = info->fname;
    fill_from(impl_->numbers, *info, impl_->open_node_at(fpath + "/" + entry.name), entry);
  }
  fat::f_closedir(&dir);
  return entries;
}

Result<void> Volume::set_mtime(std::string_view path, int64_t mtime_unix) {
  FsOperation op;
  if (is_root_path(path)) return ok();
  KX_ASSIGN_OR_RETURN(const std::string fpath, impl_->checked_path(path, "set_mtime"));
  ChangeNote note(*impl_);
  // An open file that was written stamps its entry with the current time when it is next
  // flushed; flushing it now keeps that from overwriting the stamp set here.
  if (OpenNode* open = impl_->open_node_at(fpath)) {
    KX_TRY(engine_result(fat::f_sync(&open->fil), "set_mtime"));
  }
  // Local time; before 1980 the stamp is 1980-01-01, after 2107 the last second FAT can hold.
  const uint32_t stamp = fat::fattime_from_unix(mtime_unix);
  fat::FILINFO info{};
  info.fdate = static_cast<uint16_t>(stamp >> 16);
  info.ftime = static_cast<uint16_t>(stamp);
  // A zero creation date tells the engine to keep the creation stamp.
  return engine_result(fat::f_utime(fpath.c_str(), &info), "set_mtime");
}

Result<void> Volume::set_read_only(std::string_view path, bool on) {
  FsOperation op;
  if (is_root_path(path)) return ok();
  KX_ASSIGN_OR_RETURN(const std::string fpath, impl_->checked_path(path, "set_read_only"));
  ChangeNote note(*impl_);
  return engine_result(fat::f_chmod(fpath.c_str(), on ? fat::AM_RDO : 0, fat::AM_RDO), "set_read_only");
}

uint64_t Volume::change_count() const { return impl_->changes.load(std::memory_order_acquire); }

Result<VolumeStats> Volume::statfs() {
  FsOperation op;
  uint32_t free_clusters = 0;
  fat::FATFS* fs = nullptr;
  KX_TRY(engine_result(fat::f_getfree(impl_->root().c_str(), &free_clusters, &fs), "statfs"));
  VolumeStats stats;
  stats.cluster_bytes = uint32_t{fs->csize} * fat::kSectorSize;
  stats.total_bytes = uint64_t{fs->n_fatent - 2} * stats.cluster_bytes;
  stats.free_bytes = uint64_t{free_clusters} * stats.cluster_bytes;
  stats.fat_bits = fs->fs_type == fat::FS_FAT12 ? 12 : fs->fs_type == fat::FS_FAT16 ? 16 : 32;
  return stats;
}

}  // namespace kx::kxfs
