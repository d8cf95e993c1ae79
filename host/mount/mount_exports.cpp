// The mount exports: mount a begun file system of the core on a directory, unmount it, and the
// host's own error text of the last mount.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/host_error.h"
#include "fsp/fsp.h"
#include "kxwin.h"
#include "mount/handlers.h"
#include "mount/mount_point.h"
#include "mount/unlinked_files.h"
#include "mount/volume.h"

namespace {

using kxwin::set_host_error;

// The name mount and df show as the mount's source, at most 255 bytes and never part of a character:
// a mount's options must fit in a page, and a longer name would have the mount refused
// ("Invalid argument", or "Argument list too long" when fusermount3 is started).
std::string source_name(const std::string& label) {
  constexpr size_t kMaxBytes = 255;
  if (label.size() <= kMaxBytes) return label;
  size_t end = kMaxBytes;
  while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
  return label.substr(0, end);
}

int fail(kxwin_volume* volume, const std::string& text, int status) {
  set_host_error(text.c_str());
  kxwin_unmount(volume);
  return status;
}

// Why the volume could not be placed on its mount point: in use, or the true cause.
std::string mount_point_failure(const kxwin_volume* volume, kxwin::NTSTATUS status) {
  const std::string failed = "FspFileSystemSetMountPoint failed";
  if (status == kxwin::STATUS_SHARING_VIOLATION) return failed + " (drive letter in use?)";
  if (volume->directory.empty()) return failed + ": no mount folder can be made for " + volume->mount_point;
  return failed + ": " + kxwin::FspFileSystemMountError(volume->file_system);
}

int mount(kx_fs* fs, const char* mount_point, const kxwin_mount_options* opts, kxwin_volume** out) {
  using namespace kxwin;
  if (!nt_success(FspLoad())) {
    set_host_error("WinFsp is not installed (FspLoad failed)");
    return -2;
  }
  auto* volume = new (std::nothrow) kxwin_volume;
  if (volume == nullptr) {
    set_host_error("out of memory");
    return -99;
  }
  volume->fs = fs;
  volume->mount_point = mount_point;
  // An empty name would have fusermount3 refuse the mount ("Invalid argument").
  const bool named = opts != nullptr && opts->label != nullptr && opts->label[0] != '\0';
  volume->label = named ? opts->label : "Lumetrax";
  if (opts != nullptr) {
    volume->read_only = opts->read_only != 0 ? 1 : 0;
    volume->on_unmount = opts->on_unmount;
    volume->user = opts->user;
  }

  FspVolumeParams params;
  params.ReadOnlyVolume = volume->read_only != 0;
  params.FileSystemName = source_name(volume->label);
  if (!nt_success(FspFileSystemCreate(params, &host_interface(), &volume->file_system)))
    return fail(volume, "FspFileSystemCreate failed; is WinFsp installed?", -2);
  FspFileSystemSetUserContext(volume->file_system, volume);

  volume->directory = mount_directory(volume->mount_point);
  const NTSTATUS placed = volume->directory.empty() ? STATUS_OBJECT_NAME_NOT_FOUND
                                                    : FspFileSystemSetMountPoint(volume->file_system, volume->directory);
  if (!nt_success(placed)) return fail(volume, mount_point_failure(volume, placed), -2);
  // Data of unlinked files a crash left behind. The folder is made now, while the root may still
  // have room for it, and kept: setting a file aside later needs none.
  if (!volume->read_only) {
    kx_fs_purge_set_aside(fs);
    kx_fs_prepare_set_aside(fs);
  }
  if (!nt_success(FspFileSystemStartDispatcher(volume->file_system, 0)))
    return fail(volume, "FspFileSystemStartDispatcher failed", -2);

  volume->mounted.exchange(1);
  *out = volume;
  kxwin::clear_host_error();
  return 0;
}

// The files programs hold open for writing: pages they wrote through a shared mapping may still
// be in the kernel.
std::vector<std::string> files_open_for_writing(kxwin_volume* volume) {
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> lock(volume->contexts_mutex);
  for (kxwin::FileContext* context : volume->contexts) {
    std::lock_guard<std::mutex> path_lock(context->lock);
    if (context->is_dir == 0 && (context->mode & KX_FS_O_WRITE) != 0) paths.push_back(context->path);
  }
  return paths;
}

// Opens programs still hold when the dispatcher has stopped: their handles go now, and with them
// the data of files unlinked while open.
void release_leftover_contexts(kxwin_volume* volume) {
  for (kxwin::FileContext* context : volume->contexts) {
    if (context->handle != 0) kx_fs_release(volume->fs, context->handle);
    delete context;
  }
  volume->contexts.clear();
  kxwin::let_go_of_hidden_files(volume);
  if (!volume->read_only) kx_fs_purge_set_aside(volume->fs);
}

}  // namespace

extern "C" KXWIN_API int kxwin_mount(kx_fs* fs, const char* mount_point, const kxwin_mount_options* opts,
                                     kxwin_volume** out) {
  if (fs == nullptr || mount_point == nullptr || out == nullptr) {
    set_host_error("null argument");
    return -1;
  }
  *out = nullptr;
  try {
    return mount(fs, mount_point, opts, out);
  } catch (...) {
    set_host_error("out of memory");
    return -99;
  }
}

extern "C" KXWIN_API int kxwin_unmount(kxwin_volume* volume) {
  if (volume == nullptr) return 0;
  if (volume->file_system != nullptr) {
    kxwin::FspFileSystemWriteBackFiles(volume->file_system, files_open_for_writing(volume));
    kxwin::FspFileSystemStopDispatcher(volume->file_system);
    release_leftover_contexts(volume);
    kxwin::FspFileSystemRemoveMountPoint(volume->file_system);
    kxwin::FspFileSystemDelete(volume->file_system);
    volume->file_system = nullptr;
  }
  if (volume->mounted.exchange(0) == 1 && volume->on_unmount != nullptr) volume->on_unmount(volume->user);
  delete volume;
  return 0;
}

extern "C" KXWIN_API int kxwin_is_mounted(const kxwin_volume* volume) {
  return volume != nullptr && volume->mounted.load() == 1 ? 1 : 0;
}


extern "C" KXWIN_API int kxwin_winfsp_installed(char* install_dir, size_t cch) {
  struct stat st{};
  if (stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  const char* path = std::getenv("PATH");
  std::string dirs = (path != nullptr && *path != '\0') ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/fusermount3").c_str(), X_OK) == 0) {
      if (install_dir != nullptr && cch != 0) {
        std::strncpy(install_dir, dir.c_str(), cch - 1);
        install_dir[cch - 1] = '\0';
        if (dir.size() >= cch) install_dir[0] = '\0';
      }
      return 1;
    }
    start = end + 1;
  }
  return 0;
}
