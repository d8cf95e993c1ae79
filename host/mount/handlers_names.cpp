// Handlers of names and information: the volume, attributes, times, deletion checks, renames and
// listings.
#include <atomic>
#include <memory>
#include <new>

#include "fsp/fsp_paths.h"
#include "mount/change_count_seam.h"
#include "mount/caller_identity.h"
#include "mount/handler_helpers.h"
#include "mount/handlers_internal.h"
#include "mount/trace.h"
#include "mount/unlinked_files.h"

namespace kxwin::handlers {
namespace {

// What one listing fills: the buffer being built, and whether the listed folder is the root, where
// the unlinked folder must not show.
struct DirFill {
  FspDirectoryBuffer* buffer;
  bool root;
};

// Callback of kx_fs_readdir_numbered: at the root, a name at or below the unlinked folder is
// skipped, so set-aside files never appear; every other entry is converted with to_file_info and
// appended.
void fill_dir_entry(void* user, const char* name, const kx_fs_numbered_stat* st) {
  auto* fill = static_cast<DirFill*>(user);
  if (fill->root && is_unlinked_path(std::string("/") + name)) return;
  FspDirInfo entry;
  entry.FileName = name;
  to_file_info(*st, entry.FileInfo);
  fill->buffer->entries.push_back(std::move(entry));
}

// Callback of kx_fs_readdir that only counts entries into the int behind user, for CanDelete.
void count_entry(void* user, const char*, const kx_fs_stat*) { ++*static_cast<int*>(user); }

// A request by name: `request(volume, path)` once the name is a path of the volume.
template <typename Request>
NTSTATUS by_name(FspFileSystem* fs, const char* name, Request request) {
  std::string path;
  kxwin_volume* volume = volume_of(fs);
  const NTSTATUS named = to_kx_path(volume, name, path);
  // A name that is no path of the volume fails with to_kx_path's own status, and the request never
  // runs.
  if (!nt_success(named)) return named;
  return request(volume, path);
}

NTSTATUS info_at(kxwin_volume* volume, const std::string& path, FspFileInfo& info) {
  kx_fs_numbered_stat st{};
  const int status = kx_fs_getattr_numbered(volume->fs, path.c_str(), kNoCaller, &st);
  // On failure the core's status is mapped and info is left as it was.
  if (status != 0) return status_to_ntstatus(status);
  to_file_info(st, info);
  return STATUS_SUCCESS;
}

// "." and ".." of a listing, each with its own folder's information and number.
bool dir_entry_of(kxwin_volume* volume, const std::string& path, const char* name, FspDirInfo& entry) {
  // False when the folder cannot be stat'ed; the entry's name is then left unset.
  if (!nt_success(info_at(volume, path, entry.FileInfo))) return false;
  entry.FileName = name;
  return true;
}

// FILETIME to Unix seconds; before 1970 is 0.
int64_t to_unix(uint64_t filetime) {
  // FILETIME counts 100 ns ticks: kFileTimeUnixEpoch + 25,000,000 gives 2, the remainder dropped
  // by integer division.
  if (filetime < kFileTimeUnixEpoch) return 0;
  return static_cast<int64_t>((filetime - kFileTimeUnixEpoch) / 10000000);
}

// Optional hook run before each change count is read; null until set_before_change_count stores
// one, release/acquire ordered across threads.
std::atomic<void (*)()> g_before_change_count{nullptr};

}  // namespace

// The core's count: it moves with the window's changes as with the mount's.
uint64_t GetChangeCount(FspFileSystem* fs) {
  if (void (*hook)() = g_before_change_count.load(std::memory_order_acquire)) hook();
  return kx_fs_change_count(volume_of(fs)->fs);
}

NTSTATUS GetVolumeInfo(FspFileSystem* fs, FspVolumeInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  trace("GetVolumeInfo");
  kx_fs_volume_info vi{};
  // Any nonzero statfs result becomes one device error, not a mapped status.
  if (kx_fs_statfs(volume->fs, &vi) != 0) return STATUS_IO_DEVICE_ERROR;
  info->TotalSize = vi.total_bytes;
  info->FreeSize = vi.free_bytes;
  // At most the first 31 bytes of the label; a shorter label passes whole.
  info->VolumeLabel = volume->label.substr(0, 31);
  return STATUS_SUCCESS;
}

NTSTATUS GetFileInfoByName(FspFileSystem* fs, const char* name, FspFileInfo* info) {
  trace("GetFileInfoByName %s", name);
  return by_name(fs, name,
                 [info](kxwin_volume* volume, const std::string& path) { return info_at(volume, path, *info); });
}

NTSTATUS DeleteFileByName(FspFileSystem* fs, const char* name) {
  trace("DeleteFileByName %s", name);
  // A hidden name the facility gave is only forgotten: its hold is let go and a set-aside file no
  // longer open is removed, and nothing is unlinked by name. A null name skips the lookup.
  if (name != nullptr && forget_hidden(volume_of(fs), name)) return STATUS_SUCCESS;
  return by_name(fs, name, unlink_file);
}

NTSTATUS HideOpenFile(FspFileSystem* fs, const char* name, const char* hidden_name) {
  trace("HideOpenFile %s -> %s", name, hidden_name);
  return by_name(fs, name, [hidden_name](kxwin_volume* volume, const std::string& path) {
    return hide_open_file(volume, path, hidden_name);
  });
}

NTSTATUS HideRenameTarget(FspFileSystem* fs, const char* name, const char* hidden_name) {
  trace("HideRenameTarget %s -> %s", name, hidden_name);
  return by_name(fs, name, [hidden_name](kxwin_volume* volume, const std::string& path) {
    // Success even when the target could not be held: the name is recorded with a zero handle.
    name_rename_target(volume, path, hidden_name);
    return STATUS_SUCCESS;
  });
}

// The engine's removal itself refuses what is not an empty folder, or is open in the window.
NTSTATUS DeleteDirectoryByName(FspFileSystem* fs, const char* name) {
  trace("DeleteDirectoryByName %s", name);
  return by_name(fs, name, remove_folder);
}

NTSTATUS SetBasicInfo(FspFileSystem* fs, void* ctx, uint32_t file_attributes, uint64_t last_write_time,
                      FspFileInfo* info) {
  kxwin_volume* volume = volume_of(fs);
  auto& context = *static_cast<FileContext*>(ctx);
  const std::string path = path_of(context);
  trace("SetBasicInfo %s attrs=%x", path.c_str(), file_attributes);
  // INVALID_FILE_ATTRIBUTES means leave the attributes; folders never take read-only. Only that
  // bit is applied, and only when it differs from the core's; a failed getattr leaves it silently.
  if (file_attributes != INVALID_FILE_ATTRIBUTES && !context.is_dir) {
    kx_fs_stat st{};
    const bool read_only = (file_attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (kx_fs_getattr(volume->fs, path.c_str(), kNoCaller, &st) == 0 && read_only != (st.read_only != 0)) {
      const int status = kx_fs_set_read_only(volume->fs, path.c_str(), read_only ? 1 : 0, kNoCaller);
      if (status != 0) return status_to_ntstatus(status);
    }
  }
  // A time of 0 leaves the times; the utimens result is ignored, and a time before 1970 sets 0.
  if (last_write_time != 0) kx_fs_utimens(volume->fs, path.c_str(), to_unix(last_write_time), kNoCaller);
  return GetFileInfo(fs, ctx, info);
}

NTSTATUS CanDelete(FspFileSystem* fs, void* ctx) {
  kxwin_volume* volume = volume_of(fs);
  auto& context = *static_cast<FileContext*>(ctx);
  const std::string path = path_of(context);
  trace("CanDelete %s", path.c_str());
  // Files always pass here; a folder passes only when its listing yields no entry. The readdir
  // status is ignored, so a failed listing counts 0 and passes.
  if (!context.is_dir) return STATUS_SUCCESS;
  int entries = 0;
  kx_fs_readdir(volume->fs, path.c_str(), kNoCaller, count_entry, &entries);
  return entries > 0 ? STATUS_DIRECTORY_NOT_EMPTY : STATUS_SUCCESS;
}

NTSTATUS Rename(FspFileSystem* fs, void* ctx, const char* new_name, bool replace_if_exists) {
  kxwin_volume* volume = volume_of(fs);
  auto& context = *static_cast<FileContext*>(ctx);
  const std::string old_path = path_of(context);
  trace("Rename %s -> %s replace=%d", old_path.c_str(), new_name, replace_if_exists ? 1 : 0);
  std::string new_path;
  const NTSTATUS named = to_kx_path(volume, new_name, new_path);
  if (!nt_success(named)) return named;
  // A name that differs from the old one only in case is the file itself, not a collision.
  const bool case_only = same_path_ci(old_path, new_path);
  kx_fs_stat target{};
  // A case-only rename never looks up the target, so it cannot collide with itself.
  const bool target_exists =
      !case_only && kx_fs_getattr(volume->fs, new_path.c_str(), kNoCaller, &target) == 0;
  if (target_exists && !replace_if_exists) return STATUS_OBJECT_NAME_COLLISION;
  // Only a file over a file goes through replace_file, which sets the old target aside for its
  // opens; a folder on either side goes straight to kx_fs_rename.
  const bool replaces_file = target_exists && !target.is_dir && !context.is_dir;
  const auto rename = [&] {
    return replaces_file ? replace_file(volume, old_path, new_path)
                         : kx_fs_rename(volume->fs, old_path.c_str(), new_path.c_str(), kNoCaller);
  };
  // A rename whose write-through failed is made all the same when its source is gone: the opens
  // follow it, and the program hears of the failure.
  const auto source_gone = [volume, &old_path] { return is_gone(volume, old_path); };
  // A read-only file is replaced like any other, as on Linux.
  const int status =
      replaces_file && target.read_only ? with_read_only_cleared(volume, new_path, rename, source_gone) : rename();
  // Failure with the source gone still counts as made: the opens move and hidden names follow, yet
  // the failing status is returned.
  const bool made = status == 0 || source_gone();
  // Called whether or not the rename was made, so each hold taken for a hidden rename target at
  // new_path is let go.
  settle_hidden_target(volume, new_path, made);
  if (made) {
    rename_open_contexts(volume, old_path, new_path);
    // For a folder, hidden names whose folder or unset-aside target lies below the old path move
    // under the new one.
    if (context.is_dir) move_hidden(volume, old_path, new_path);
  }
  return status_to_ntstatus(status);
}

NTSTATUS ReadDirectory(FspFileSystem* fs, void* ctx, uint64_t marker,
                       const std::function<bool(uint64_t, const FspDirInfo&)>& add) {
  kxwin_volume* volume = volume_of(fs);
  auto& context = *static_cast<FileContext*>(ctx);
  const std::string path = path_of(context);
  trace("ReadDirectory %s marker=%llu", path.c_str(), static_cast<unsigned long long>(marker));
  if (!context.is_dir) return STATUS_NOT_A_DIRECTORY;
  // A listing is built on marker 0, or when the context has none yet; later pages read the same
  // snapshot, so entries neither shift nor repeat between calls.
  if (marker == 0 || !context.dir_buffer) {
    auto buffer = std::unique_ptr<FspDirectoryBuffer>(new (std::nothrow) FspDirectoryBuffer);
    if (!buffer) return STATUS_IO_DEVICE_ERROR;
    FspFileSystemAcquireDirectoryBuffer(fs, *buffer);
    FspDirInfo self, parent;
    // "." and ".." appear only as a pair: when either cannot be stat'ed, neither is added.
    if (dir_entry_of(volume, path, ".", self) && dir_entry_of(volume, folder_of(path), "..", parent)) {
      buffer->entries.push_back(self);
      buffer->entries.push_back(parent);
    }
    DirFill fill{buffer.get(), path == "/"};
    // The readdir status is ignored: a failed listing yields whatever entries were filled.
    kx_fs_readdir_numbered(volume->fs, path.c_str(), kNoCaller, fill_dir_entry, &fill);
    context.dir_buffer = std::move(buffer);
  }
  FspFileSystemReadDirectoryBuffer(fs, *context.dir_buffer, marker, add);
  return STATUS_SUCCESS;
}

}  // namespace kxwin::handlers

namespace kxwin {

// Storing null turns the hook off.
void set_before_change_count(void (*hook)()) { handlers::g_before_change_count.store(hook, std::memory_order_release); }

}  // namespace kxwin
