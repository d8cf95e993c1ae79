// Handlers of opens and their data: create, open, overwrite, cleanup, close, read, write, flush
// and size.
#include <ctime>
#include <memory>
#include <new>

#include "mount/caller_identity.h"
#include "mount/handler_helpers.h"
#include "mount/handlers_internal.h"
#include "mount/trace.h"
#include "mount/unlinked_files.h"

namespace kxwin::handlers {
namespace {

// The core's answers to an open of a folder, and to a name it does not have.
constexpr int kIsADirectory = -20;
constexpr int kNotFound = -16;
// The largest file FAT can hold, 4 GiB - 1. The core reports a size beyond it as no space; a
// program expects "file too large".
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

FileContext& context_ref(void* context) { return *static_cast<FileContext*>(context); }

// The core's read and write flags for the data access an open was granted.
int data_access(uint32_t granted_access) {
  int mode = (granted_access & (FILE_READ_DATA | FILE_EXECUTE)) ? KX_FS_O_READ : 0;
  if (granted_access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) mode |= KX_FS_O_WRITE;
  return mode;
}

uint64_t handle_of(FileContext& context) {
  std::lock_guard<std::mutex> lock(context.lock);
  return context.handle;
}

// An open with a core handle is answered from the open file: a rename or an unlink elsewhere may
// be changing its name at this very moment. Folders and released opens go by their path.
NTSTATUS stat_of(kxwin_volume* volume, FileContext& context, kx_fs_numbered_stat& st) {
  const uint64_t handle = handle_of(context);
  const int status = handle != 0 ? kx_fs_fgetattr_numbered(volume->fs, handle, kNoCaller, &st)
                                 : kx_fs_getattr_numbered(volume->fs, path_of(context).c_str(), kNoCaller, &st);
  return status_to_ntstatus(status);
}

NTSTATUS info_of(kxwin_volume* volume, FileContext& context, FspFileInfo* info) {
  kx_fs_numbered_stat st{};
  const NTSTATUS status = stat_of(volume, context, st);
  if (nt_success(status) && info != nullptr) to_file_info(st, *info);
  return status;
}

}  // namespace

NTSTATUS Create(FspFileSystem* fs, const char* name, uint32_t create_options, uint32_t granted_access,
                void** out, FspFileInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  trace("Create %s opts=%x granted=%x attrs=%x", name, create_options, granted_access, 0u);
  if (volume->read_only) return STATUS_MEDIA_WRITE_PROTECTED;
  auto context = std::unique_ptr<FileContext>(new (std::nothrow) FileContext);
  if (!context) return STATUS_IO_DEVICE_ERROR;
  const NTSTATUS named = to_kx_path(volume, name, context->path);
  if (!nt_success(named)) return named;
  if (create_options & FILE_DIRECTORY_FILE) {
    const int status = kx_fs_mkdir(volume->fs, context->path.c_str(), kNoCaller);
    if (status != 0) return status_to_ntstatus(status);
    context->is_dir = 1;
  } else {
    // Only a create that will read asks the read policy.
    const int flags = data_access(granted_access) | KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_EXCLUSIVE;
    const int status =
        kx_fs_open(volume->fs, context->path.c_str(), flags, caller_for_open(volume, flags), &context->handle);
    if (status != 0) return status_to_ntstatus(status);
    context->mode = flags;
  }
  const NTSTATUS status = info_of(volume, *context, info);
  if (!nt_success(status)) {
    if (context->handle != 0) kx_fs_release(volume->fs, context->handle);
    return status;
  }
  trace("Create done ctx=%p %s", static_cast<void*>(context.get()), context->path.c_str());
  track_context(volume, context.get());
  *out = context.release();
  return STATUS_SUCCESS;
}

NTSTATUS Open(FspFileSystem* fs, const char* name, uint32_t create_options, uint32_t granted_access, void** out,
              FspFileInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  trace("Open %s opts=%x granted=%x", name, create_options, granted_access);
  auto context = std::unique_ptr<FileContext>(new (std::nothrow) FileContext);
  if (!context) return STATUS_IO_DEVICE_ERROR;
  const NTSTATUS named = to_kx_path(volume, name, context->path);
  if (!nt_success(named)) return named;
  const int mode = data_access(granted_access);
  kx_fs_numbered_stat st{};
  // A file opened for its data is found by the open itself and described from the open file,
  // which spares a second walk of the path. Folders are opened for listing, never for data.
  const bool data_open =
      mode != 0 && !(create_options & FILE_DIRECTORY_FILE) && !(volume->read_only && (mode & KX_FS_O_WRITE));
  const int opened = data_open ? kx_fs_open(volume->fs, context->path.c_str(), mode, caller_for_open(volume, mode),
                                            &context->handle)
                               : kIsADirectory;
  if (opened == 0) {
    const int stated = kx_fs_fgetattr_numbered(volume->fs, context->handle, kNoCaller, &st);
    if (stated != 0) {
      kx_fs_release(volume->fs, context->handle);
      return status_to_ntstatus(stated);
    }
    context->mode = mode;
  } else if (opened != kIsADirectory) {
    return status_to_ntstatus(opened);
  } else {
    const int status = kx_fs_getattr_numbered(volume->fs, context->path.c_str(), kNoCaller, &st);
    if (status != 0) return status_to_ntstatus(status);
    if (st.stat.is_dir) {
      context->is_dir = 1;
    } else {
      // An open for deleting, renaming or attributes reads no data, so the read policy is not
      // asked, and it needs no core handle: its requests go by the path, and the handlers that
      // need one open it on first use.
      if (volume->read_only && (mode & KX_FS_O_WRITE)) return STATUS_MEDIA_WRITE_PROTECTED;
      if (mode != 0) {
        const int file_opened = kx_fs_open(volume->fs, context->path.c_str(), mode,
                                           caller_for_open(volume, mode), &context->handle);
        if (file_opened != 0) return status_to_ntstatus(file_opened);
      }
      context->mode = mode;
    }
  }
  to_file_info(st, *info);
  trace("Open done ctx=%p %s", static_cast<void*>(context.get()), context->path.c_str());
  track_context(volume, context.get());
  *out = context.release();
  return STATUS_SUCCESS;
}

NTSTATUS Overwrite(FspFileSystem* fs, void* ctx, FspFileInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  FileContext& context = context_ref(ctx);
  const std::string path = path_of(context);
  trace("Overwrite %s", path.c_str());
  if (context.is_dir) return STATUS_FILE_IS_A_DIRECTORY;
  NTSTATUS status = ensure_open(volume, context);
  if (!nt_success(status)) return status;
  kx_fs_numbered_stat before{};
  status = stat_of(volume, context, before);
  if (!nt_success(status)) return status;
  const int truncated = kx_fs_truncate(volume->fs, handle_of(context), 0, kNoCaller);
  if (truncated != 0) return status_to_ntstatus(truncated);
  // Cutting a file stamps it; one that was empty already is not cut, yet an overwrite is new
  // content all the same (build tools compare the stamps). The stamp goes by name: a name that
  // another program renamed away meanwhile has no entry left to stamp, and the open stands.
  if (before.stat.size == 0) {
    const int stamped = kx_fs_utimens(volume->fs, path.c_str(), std::time(nullptr), kNoCaller);
    if (stamped != 0 && stamped != kNotFound) return status_to_ntstatus(stamped);
  }
  return info_of(volume, context, info);
}

NTSTATUS Cleanup(FspFileSystem* fs, void* ctx, uint32_t flags) {
  kxwin_volume* volume = volume_of(fs);
  FileContext& context = context_ref(ctx);
  trace("Cleanup ctx=%p flags=%lx", ctx, static_cast<unsigned long>(flags));
  {
    std::lock_guard<std::mutex> lock(context.lock);
    if (context.handle != 0) kx_fs_release(volume->fs, context.handle);
    context.handle = 0;
  }
  if (!(flags & FspCleanupDelete)) return STATUS_SUCCESS;
  const std::string path = path_of(context);
  if (context.is_dir) return remove_folder(volume, path);
  return unlink_file(volume, path);
}

void Close(FspFileSystem* fs, void* ctx) {
  trace("Close ctx=%p", ctx);
  close_context(volume_of(fs), static_cast<FileContext*>(ctx));
}

NTSTATUS Read(FspFileSystem* fs, void* ctx, void* buffer, uint64_t offset, uint32_t length, uint32_t* transferred) {
  kxwin_volume* volume = volume_of(fs);
  FileContext& context = context_ref(ctx);
  trace("Read %s off=%llu len=%lu", path_of(context).c_str(), static_cast<unsigned long long>(offset),
        static_cast<unsigned long>(length));
  if (context.is_dir) return STATUS_FILE_IS_A_DIRECTORY;
  NTSTATUS status = ensure_open(volume, context);
  if (!nt_success(status)) return status;
  size_t done = 0;
  const int read = kx_fs_read(volume->fs, handle_of(context), offset, buffer, length, caller_for_read(volume), &done);
  if (read != 0) return status_to_ntstatus(read);
  if (done == 0) return STATUS_END_OF_FILE;
  *transferred = static_cast<uint32_t>(done);
  return STATUS_SUCCESS;
}

NTSTATUS Write(FspFileSystem* fs, void* ctx, const void* buffer, uint64_t offset, uint32_t length,
               bool write_to_end_of_file, bool constrained_io, uint32_t* transferred, FspFileInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  FileContext& context = context_ref(ctx);
  const std::string path = path_of(context);
  trace("Write %s off=%llu len=%lu eof=%d con=%d", path.c_str(), static_cast<unsigned long long>(offset),
        static_cast<unsigned long>(length), write_to_end_of_file ? 1 : 0, constrained_io ? 1 : 0);
  if (context.is_dir) return STATUS_FILE_IS_A_DIRECTORY;
  NTSTATUS status = ensure_open(volume, context);
  if (!nt_success(status)) return status;
  *transferred = 0;
  // The size matters only to an append or a write that must not extend the file.
  if (write_to_end_of_file || constrained_io) {
    kx_fs_numbered_stat st{};
    status = stat_of(volume, context, st);
    if (!nt_success(status)) return status;
    const uint64_t size = st.stat.size;
    if (write_to_end_of_file) offset = size;
    if (constrained_io) {
      if (offset >= size) {
        if (info != nullptr) to_file_info(st, *info);
        return STATUS_SUCCESS;
      }
      if (offset + length > size) length = static_cast<uint32_t>(size - offset);
    }
  }
  if (offset >= kMaxFileSize) return STATUS_FILE_TOO_LARGE;
  if (length > kMaxFileSize - offset) length = static_cast<uint32_t>(kMaxFileSize - offset);  // a short write
  size_t done = 0;
  const int written =
      kx_fs_write(volume->fs, handle_of(context), offset, buffer, length, kNoCaller, &done);
  if (written != 0 && done == 0) return status_to_ntstatus(written);
  *transferred = static_cast<uint32_t>(done);
  return info != nullptr ? info_of(volume, context, info) : STATUS_SUCCESS;
}

NTSTATUS Flush(FspFileSystem* fs, void* ctx, FspFileInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  if (ctx == nullptr) {
    trace("Flush %s", "(volume)");
    return status_to_ntstatus(kx_fs_sync(volume->fs));
  }
  FileContext& context = context_ref(ctx);
  const std::string path = path_of(context);
  trace("Flush %s", path.c_str());
  const uint64_t handle = handle_of(context);
  // A failed write-through must reach the program that asked for it.
  if (handle != 0) {
    const int synced = kx_fs_fsync(volume->fs, handle);
    if (synced != 0) return status_to_ntstatus(synced);
  }
  return info_of(volume, context, info);
}

NTSTATUS FlushOnClose(FspFileSystem* fs, void* ctx) {
  kxwin_volume* volume = volume_of(fs);
  FileContext& context = context_ref(ctx);
  const std::string path = path_of(context);
  trace("FlushOnClose %s", path.c_str());
  if (context.is_dir || !(context.mode & KX_FS_O_WRITE) || handle_of(context) == 0) return STATUS_SUCCESS;
  // A second open of the file joins the program's, and its close writes the shared open file and
  // the blocks it left in the cache through to the container, without syncing and without closing
  // the program's open. An open for writing alone reads nothing, so no export gate is asked.
  uint64_t second = 0;
  const int opened = kx_fs_open(volume->fs, path.c_str(), KX_FS_O_WRITE, kNoCaller, &second);
  // The name moved on meanwhile, or the file cannot take writes: the release writes it through.
  if (opened == kNotFound || opened == -18) return STATUS_SUCCESS;
  if (opened != 0) return status_to_ntstatus(opened);
  return status_to_ntstatus(kx_fs_release(volume->fs, second));
}

NTSTATUS SetFileSize(FspFileSystem* fs, void* ctx, uint64_t new_size, bool set_allocation_size, FspFileInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  FileContext& context = context_ref(ctx);
  const std::string path = path_of(context);
  trace("SetFileSize %s size=%llu alloc=%d", path.c_str(), static_cast<unsigned long long>(new_size),
        set_allocation_size ? 1 : 0);
  if (context.is_dir) return STATUS_FILE_IS_A_DIRECTORY;
  if (new_size > kMaxFileSize) return STATUS_FILE_TOO_LARGE;
  if (!set_allocation_size) {
    NTSTATUS status = ensure_open(volume, context);
    if (!nt_success(status)) return status;
    const int truncated = kx_fs_truncate(volume->fs, handle_of(context), new_size, kNoCaller);
    if (truncated != 0) return status_to_ntstatus(truncated);
  }
  return info_of(volume, context, info);
}

NTSTATUS GetFileInfo(FspFileSystem* fs, void* ctx, FspFileInfo* info) {
  FileContext& context = context_ref(ctx);
  trace("GetFileInfo %s", path_of(context).c_str());
  return info_of(volume_of(fs), context, info);
}

}  // namespace kxwin::handlers
