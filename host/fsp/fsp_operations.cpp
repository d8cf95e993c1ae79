// The FUSE operations: each one calls the handlers the way the designed facility does (a name
// operation is an open, the request on the open, a cleanup and a close) and turns the status into
// an errno value.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "fsp/fsp_internal.h"
#include "fsp/hidden_nodes.h"
#include "fsp/kernel_request.h"

namespace kxwin {

thread_local bool t_serving_request = false;

namespace {

FspFileSystem* current_fs() {
  t_serving_request = true;
  return static_cast<FspFileSystem*>(fuse_library()->fuse_get_context()->private_data);
}

void* context_of(const struct fuse_file_info* fi) { return reinterpret_cast<void*>(static_cast<uintptr_t>(fi->fh)); }

int errno_result(NTSTATUS status) { return -ntstatus_to_errno(status); }

struct timespec to_timespec(uint64_t filetime) {
  struct timespec ts{};
  if (filetime <= kFileTimeUnixEpoch) return ts;
  const uint64_t since = filetime - kFileTimeUnixEpoch;
  ts.tv_sec = static_cast<time_t>(since / 10000000);
  ts.tv_nsec = static_cast<long>(since % 10000000 * 100);
  return ts;
}

uint64_t to_filetime(const struct timespec& ts) {
  if (ts.tv_sec < 0) return kFileTimeUnixEpoch;
  return kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000 + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

void to_stat(const FspFileSystem& fs, const FspFileInfo& info, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  const bool dir = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  st->st_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | (read_only ? 0444 : 0644));
  st->st_ino = info.IndexNumber;
  // Unknown: tools must not guess a folder's subfolders from it. FUSE takes one off for a file
  // unlinked while open.
  st->st_nlink = 1;
  st->st_uid = fs.owner;
  st->st_gid = fs.group;
  st->st_size = static_cast<off_t>(info.FileSize);
  st->st_blksize = fs.params.SectorSize * fs.params.SectorsPerAllocationUnit;
  st->st_blocks = static_cast<blkcnt_t>(info.AllocationSize / 512);
  st->st_atim = to_timespec(info.LastAccessTime);
  st->st_mtim = to_timespec(info.LastWriteTime);
  st->st_ctim = to_timespec(info.ChangeTime);
}

uint32_t granted_access(int flags) {
  uint32_t access = 0;
  const int mode = flags & O_ACCMODE;
  if (mode == O_RDONLY || mode == O_RDWR) access |= FILE_READ_DATA;
  if (mode == O_WRONLY || mode == O_RDWR) access |= FILE_WRITE_DATA;
  if (flags & O_APPEND) access |= FILE_APPEND_DATA;
  return access;
}

void close_context(FspFileSystem* fs, void* context) {
  fs->interface->Cleanup(fs, context, 0);
  fs->interface->Close(fs, context);
}

// Runs `request` on the open of `fi`, or on an open of `path` made for it.
template <typename Request>
int on_open(FspFileSystem* fs, const char* path, struct fuse_file_info* fi, uint32_t access, Request request) {
  if (fi != nullptr) return errno_result(request(fs, context_of(fi)));
  void* context = nullptr;
  FspFileInfo info;
  NTSTATUS status = fs->interface->Open(fs, path, 0, access, &context, &info);
  if (!nt_success(status)) return errno_result(status);
  status = request(fs, context);
  close_context(fs, context);
  return errno_result(status);
}

void* op_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  FspFileSystem* fs = current_fs();
  const double timeout = fs->params.FileInfoTimeout / 1000.0;
  // The handlers' numbers, which outlive FUSE's nodes: the kernel forgets nodes when it drops
  // its caches.
  cfg->use_ino = 1;
  // Requests on an open file are answered from the open file, whatever became of its name.
  cfg->nullpath_ok = 1;
  // A file unlinked while open is renamed to a hidden name (which the handlers keep out of
  // sight) rather than forgotten, so fstat, futimens and fchmod on it still find it.
  cfg->hard_remove = 0;
  cfg->entry_timeout = timeout;
  cfg->attr_timeout = timeout;
  // The kernel caches names case-sensitively: a cached "no such file" for one spelling would
  // hide a file made under another.
  cfg->negative_timeout = 0;
  cfg->kernel_cache = 0;
  // Every chunk of a listing comes with its entries' attributes, which the folder holds anyway.
  // By default the kernel asks for them only in a listing's first chunk, and each name of the
  // later chunks that a program then touches (rm -r, stat, open) costs a lookup of its own.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // Every change to a file's data comes through the kernel, which keeps its pages in step: the
  // window only adds new files, and a file it is still writing changes size, which the kernel
  // notices by itself. Without this, each read after a write asks for the attributes once more to
  // compare the modification time.
  conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
  return fs;
}

}  // namespace

int fsp_getattr(FspFileSystem* fs, const char* path, struct stat* st, struct fuse_file_info* fi) {
  FspFileInfo info;
  const NTSTATUS status = fi != nullptr ? fs->interface->GetFileInfo(fs, context_of(fi), &info)
                                        : fs->interface->GetFileInfoByName(fs, path, &info);
  if (nt_success(status)) to_stat(*fs, info, st);
  return errno_result(status);
}

int fsp_chmod(FspFileSystem* fs, const char* path, mode_t mode, struct fuse_file_info* fi) {
  const uint32_t attributes = (mode & 0222) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_READONLY;
  return on_open(fs, path, fi, 0, [attributes](FspFileSystem* fs, void* context) {
    FspFileInfo info;
    return fs->interface->SetBasicInfo(fs, context, attributes, 0, &info);
  });
}

int fsp_truncate(FspFileSystem* fs, const char* path, off_t size, struct fuse_file_info* fi) {
  if (size < 0) return -EINVAL;
  return on_open(fs, path, fi, FILE_WRITE_DATA, [size](FspFileSystem* fs, void* context) {
    FspFileInfo info;
    return fs->interface->SetFileSize(fs, context, static_cast<uint64_t>(size), false, &info);
  });
}

int fsp_utimens(FspFileSystem* fs, const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  struct timespec mtime{};
  if (tv == nullptr || tv[1].tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &mtime);
  else if (tv[1].tv_nsec != UTIME_OMIT) mtime = tv[1];
  const uint64_t last_write = (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) ? 0 : to_filetime(mtime);
  return on_open(fs, path, fi, 0, [last_write](FspFileSystem* fs, void* context) {
    FspFileInfo info;
    return fs->interface->SetBasicInfo(fs, context, INVALID_FILE_ATTRIBUTES, last_write, &info);
  });
}

namespace {

int op_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  return fsp_getattr(current_fs(), path, st, fi);
}

int op_mkdir(const char* path, mode_t) {
  FspFileSystem* fs = current_fs();
  void* context = nullptr;
  FspFileInfo info;
  const NTSTATUS status = fs->interface->Create(fs, path, FILE_DIRECTORY_FILE, 0, &context, &info);
  if (nt_success(status)) close_context(fs, context);
  return errno_result(status);
}

int op_unlink(const char* path) {
  FspFileSystem* fs = current_fs();
  // Only a program's unlink comes as one; FUSE removes a hidden name on its own.
  if (!unlinks_now(fs, path, current_kernel_request().opcode == FUSE_UNLINK)) return 0;
  return errno_result(fs->interface->DeleteFileByName(fs, path));
}
int op_rmdir(const char* path) {
  FspFileSystem* fs = current_fs();
  return errno_result(fs->interface->DeleteDirectoryByName(fs, path));
}

int op_rename(const char* from, const char* to, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  FspFileSystem* fs = current_fs();
  int result = 0;
  KernelRequest& request = current_kernel_request();
  const FuseHiding hiding = flags == 0 && FspIsHiddenName(to) ? fuse_hiding_by_rename(to) : FuseHiding::kNone;
  if (hiding == FuseHiding::kUnlinkedFile) {
    result = errno_result(fs->interface->HideOpenFile(fs, from, to));
    if (result == 0) note_hidden_node(fs, to);
  } else if (hiding == FuseHiding::kRenameTarget) {
    // The target of a program's rename goes with the rename proper that follows, so that a rename
    // that fails leaves it under its name.
    result = errno_result(fs->interface->HideRenameTarget(fs, from, to));
    if (result == 0) request.hidden_target = to;
  } else {
    result = on_open(fs, from, nullptr, DELETE, [to, flags](FspFileSystem* fs, void* context) {
      return fs->interface->Rename(fs, context, to, (flags & RENAME_NOREPLACE) == 0);
    });
    // Only now does the layer answer for the target's node: while the rename proper moves the file,
    // its hidden name still leads where the target was, and FUSE, which holds the names of a rename
    // until it is made, keeps requests about the node waiting meanwhile.
    if (!request.hidden_target.empty()) note_hidden_node(fs, request.hidden_target);
    request.hidden_target.clear();
  }
  // A file's number comes from its entry's place, which a rename changes: the kernel drops the
  // attributes it holds for every spelling of both names before the rename is answered
  // (spelling_notices.h), so that it does not answer with the number it holds for the file.
  return result;
}

int op_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) { return fsp_chmod(current_fs(), path, mode, fi); }

// Owners are not stored: a change is accepted and ignored, as security changes are.
int op_chown(const char* path, uid_t, gid_t, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  FspFileInfo info;
  return errno_result(fi != nullptr ? fs->interface->GetFileInfo(fs, context_of(fi), &info)
                                    : fs->interface->GetFileInfoByName(fs, path, &info));
}

int op_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  return fsp_truncate(current_fs(), path, size, fi);
}

int op_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  return fsp_utimens(current_fs(), path, tv, fi);
}

// O_TRUNC is the overwrite of a fresh open.
int finish_open(FspFileSystem* fs, void* context, struct fuse_file_info* fi) {
  // The flush at close exists to write a file's data through; an open that cannot write has none,
  // and without the flush its close costs the program no round trip.
  if ((fi->flags & O_ACCMODE) == O_RDONLY) fi->noflush = 1;
  if (fi->flags & O_TRUNC) {
    FspFileInfo info;
    const NTSTATUS status = fs->interface->Overwrite(fs, context, &info);
    if (!nt_success(status)) {
      close_context(fs, context);
      return errno_result(status);
    }
  }
  fi->fh = reinterpret_cast<uintptr_t>(context);
  return 0;
}

int op_open(const char* path, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  void* context = nullptr;
  FspFileInfo info;
  const NTSTATUS status = fs->interface->Open(fs, path, 0, granted_access(fi->flags), &context, &info);
  // The kernel opens a name it holds an entry for; the name is gone since (another spelling of it
  // was removed or renamed away): "stale" has the kernel look it up afresh and try again, so that
  // an O_CREAT makes the file.
  if (!nt_success(status)) return errno_result(status) == -ENOENT ? -ESTALE : errno_result(status);
  return finish_open(fs, context, fi);
}

int op_create(const char* path, mode_t, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  void* context = nullptr;
  FspFileInfo info;
  const NTSTATUS status = fs->interface->Create(fs, path, 0, granted_access(fi->flags), &context, &info);
  // Another program made the name since the kernel looked it up: without O_EXCL that is an open.
  if (status == STATUS_OBJECT_NAME_COLLISION && !(fi->flags & O_EXCL)) return op_open(path, fi);
  if (!nt_success(status)) return errno_result(status);
  fi->fh = reinterpret_cast<uintptr_t>(context);
  return 0;
}

int op_read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  uint32_t done = 0;
  const NTSTATUS status = fs->interface->Read(fs, context_of(fi), buf, static_cast<uint64_t>(offset),
                                              static_cast<uint32_t>(size), &done);
  if (status == STATUS_END_OF_FILE) return 0;
  return nt_success(status) ? static_cast<int>(done) : errno_result(status);
}

int op_write(const char*, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  uint32_t done = 0;
  const NTSTATUS status = fs->interface->Write(fs, context_of(fi), buf, static_cast<uint64_t>(offset),
                                               static_cast<uint32_t>(size), (fi->flags & O_APPEND) != 0, false,
                                               &done, nullptr);
  return nt_success(status) ? static_cast<int>(done) : errno_result(status);
}

int op_statfs(const char*, struct statvfs* st) {
  FspFileSystem* fs = current_fs();
  FspVolumeInfo info;
  const NTSTATUS status = fs->interface->GetVolumeInfo(fs, &info);
  if (!nt_success(status)) return errno_result(status);
  std::memset(st, 0, sizeof *st);
  const uint64_t unit = fs->params.SectorSize;
  st->f_bsize = unit * fs->params.SectorsPerAllocationUnit;
  st->f_frsize = unit;
  st->f_blocks = info.TotalSize / unit;
  st->f_bfree = info.FreeSize / unit;
  st->f_bavail = st->f_bfree;
  st->f_namemax = 255;
  return 0;
}

// close() waits for the flush: a failure to get the file's data into the container is the close's
// error, not lost in the release that follows it unanswered.
int op_flush(const char*, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  return errno_result(fs->interface->FlushOnClose(fs, context_of(fi)));
}

int op_release(const char*, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  close_context(fs, context_of(fi));
  return 0;
}

int op_fsync(const char*, int, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  FspFileInfo info;
  return errno_result(fs->interface->Flush(fs, context_of(fi), &info));
}

int op_opendir(const char* path, struct fuse_file_info* fi) {
  FspFileSystem* fs = current_fs();
  void* context = nullptr;
  FspFileInfo info;
  const NTSTATUS status = fs->interface->Open(fs, path, FILE_DIRECTORY_FILE, FILE_READ_DATA, &context, &info);
  if (!nt_success(status)) return errno_result(status);
  fi->fh = reinterpret_cast<uintptr_t>(context);
  note_folder_opened(fs, fi->fh);
  return 0;
}

int op_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi,
               enum fuse_readdir_flags flags) {
  FspFileSystem* fs = current_fs();
  const NTSTATUS status = fs->interface->ReadDirectory(
      fs, context_of(fi), static_cast<uint64_t>(offset), [&](uint64_t next, const FspDirInfo& entry) {
        struct stat st;
        to_stat(*fs, entry.FileInfo, &st);
        // Without the flag FUSE gives the kernel the name alone.
        const bool plus = (flags & FUSE_READDIR_PLUS) && entry.FileInfoCurrent;
        const auto fill = plus ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0);
        return filler(buf, entry.FileName.c_str(), &st, static_cast<off_t>(next), fill) == 0;
      });
  return errno_result(status);
}

int op_releasedir(const char*, struct fuse_file_info* fi) {
  const int result = op_release(nullptr, fi);
  note_folder_released(current_fs(), fi->fh);
  return result;
}

int op_fsyncdir(const char*, int, struct fuse_file_info*) {
  FspFileSystem* fs = current_fs();
  FspFileInfo info;
  return errno_result(fs->interface->Flush(fs, nullptr, &info));
}

struct fuse_operations make_operations() {
  struct fuse_operations ops{};
  ops.init = op_init;
  ops.getattr = op_getattr;
  ops.mkdir = op_mkdir;
  ops.unlink = op_unlink;
  ops.rmdir = op_rmdir;
  ops.rename = op_rename;
  ops.chmod = op_chmod;
  ops.chown = op_chown;
  ops.truncate = op_truncate;
  ops.utimens = op_utimens;
  ops.open = op_open;
  ops.create = op_create;
  ops.read = op_read;
  ops.write = op_write;
  ops.statfs = op_statfs;
  ops.flush = op_flush;
  ops.release = op_release;
  ops.fsync = op_fsync;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.releasedir = op_releasedir;
  ops.fsyncdir = op_fsyncdir;
  return ops;
}

}  // namespace

bool FspIsHiddenName(const std::string& name) {
  static constexpr char kPrefix[] = ".fuse_hidden";  // FUSE's, followed by two 8-digit hex numbers
  const std::string last = last_level(name);
  const size_t prefix = sizeof kPrefix - 1;
  if (last.size() != prefix + 16 || last.compare(0, prefix, kPrefix) != 0) return false;
  for (size_t i = prefix; i < last.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(last[i]))) return false;
  return true;
}

const struct fuse_operations& fsp_fuse_operations() {
  static const struct fuse_operations ops = make_operations();
  return ops;
}

}  // namespace kxwin
