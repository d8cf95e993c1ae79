// The file-system object on FUSE: one fuse object per mount, its loop on a thread of its own.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "fsp/fsp_internal.h"
#include "fsp/kernel_request.h"
#include "fsp/mount_table.h"

namespace kxwin {
namespace {

// Mount options are split at commas; a backslash keeps the next character as it is.
std::string escape_option(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string mount_options(const FspVolumeParams& params) {
  // auto_unmount: fusermount3 detaches the mount when this process dies.
  std::string options = "fsname=" + escape_option(params.FileSystemName) + ",subtype=lumetrax,auto_unmount";
  if (params.ReadOnlyVolume) options += ",ro";
  return options;
}

// Why the mount was refused: the last line fusermount3 or FUSE wrote while it ran, each of which
// names itself first. Other threads may have written meanwhile; their lines are not the reason.
std::string refusal_in(const std::string& said) {
  std::string reason;
  size_t start = 0;
  while (start < said.size()) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(start, end - start);
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.rfind("fusermount3: ", 0) == 0 || line.rfind("fuse: ", 0) == 0) reason = line;
    start = end + 1;
  }
  return reason;
}

// fuse_mount has fusermount3 mount, and fusermount3 says why it refused only on its error output,
// which is the process's: libfuse starts it itself (always, for auto_unmount) and takes no other
// descriptor for it. Giving fusermount3 one of its own would mean starting it here and handing
// libfuse the FUSE descriptor as "/dev/fd/N", that is doing libfuse's mount and its unmount at exit
// in this layer. So the process's error output goes to a file of its own while mount runs, one
// mount at a time, and is written on to where it went before; the returned text is what was said
// meanwhile. What other threads write in that moment reaches the error output a little late, and a
// program another thread starts in that moment keeps the file as its error output. The fusermount3
// that stays to unmount at exit keeps it too, and writes to it only when its own unmount fails.
int mount_capturing_error_output(const std::function<int()>& mount, std::string& said) {
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> lock(one_at_a_time);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int capture = memfd_create("fusermount3-errors", MFD_CLOEXEC);
  // Appending: this process's threads and fusermount3 share the file's offset, which a file made
  // this way does not guard, so without it one's write could land over the other's.
  if (saved < 0 || capture < 0 || fcntl(capture, F_SETFL, O_APPEND) < 0 || dup2(capture, STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    if (capture >= 0) close(capture);
    return mount();
  }
  const int result = mount();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(capture, buf, sizeof buf, at);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(capture);
  if (!said.empty()) (void)!write(STDERR_FILENO, said.data(), said.size());
  return result;
}

}  // namespace

NTSTATUS FspFileSystemCreate(const FspVolumeParams& params, const FspFileSystemInterface* interface,
                             FspFileSystem** out) {
  *out = nullptr;
  const FuseLibrary* lib = fuse_library();
  if (lib == nullptr) return STATUS_DLL_NOT_FOUND;
  auto* fs = new (std::nothrow) FspFileSystem;
  if (fs == nullptr) return STATUS_IO_DEVICE_ERROR;
  fs->params = params;
  fs->interface = interface;
  fs->lib = lib;

  std::string program = "lumetrax", dash_o = "-o", options = mount_options(params);
  std::vector<char*> argv = {program.data(), dash_o.data(), options.data(), nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(3, argv.data());
  fs->fuse = lib->fuse_new(&args, &fsp_fuse_operations(), sizeof(struct fuse_operations), fs);
  lib->fuse_opt_free_args(&args);
  if (fs->fuse == nullptr) {
    delete fs;
    return STATUS_INVALID_PARAMETER;
  }
  *out = fs;
  return STATUS_SUCCESS;
}

NTSTATUS FspFileSystemSetMountPoint(FspFileSystem* fs, const std::string& mount_point) {
  // The folder itself, however it is spelt ("M/", "M/.", a relative path, a symbolic link), so that
  // a second mount on it is seen as one.
  fs->mount_error.clear();
  char* resolved = realpath(mount_point.c_str(), nullptr);
  if (resolved == nullptr) {
    fs->mount_error = mount_point + ": " + std::strerror(errno);
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  const std::string dir = resolved;
  std::free(resolved);
  if (is_mount_point(dir) || !is_empty_directory(dir)) return STATUS_SHARING_VIOLATION;
  const WatcherScan before = scan_before_mount();
  std::string said;
  int mounted = mount_capturing_error_output([&] { return fs->lib->fuse_mount(fs->fuse, dir.c_str()); }, said);
  if (mounted != 0) {
    fs->mount_error = refusal_in(said);
    if (fs->mount_error.empty()) fs->mount_error = "fuse_mount failed";
  }
  fs->watcher = find_unmount_watcher(before);
  if (mounted == 0 && !watch_kernel_requests(fs)) {
    fs->lib->fuse_unmount(fs->fuse);
    fs->mount_error = "the kernel's requests cannot be watched";
    mounted = -1;
  }
  if (mounted != 0) {
    stop_unmount_watcher(fs->watcher);
    return STATUS_IO_DEVICE_ERROR;
  }
  fs->mount_point = dir;
  fs->mounted = true;
  return STATUS_SUCCESS;
}

const std::string& FspFileSystemMountError(const FspFileSystem* fs) { return fs->mount_error; }

NTSTATUS FspFileSystemStartDispatcher(FspFileSystem* fs, unsigned thread_count) {
  if (!fs->mounted || fs->loop.joinable()) return STATUS_INVALID_PARAMETER;
  fs->loop_config = fs->lib->fuse_loop_cfg_create();
  if (fs->loop_config == nullptr) return STATUS_IO_DEVICE_ERROR;
  const unsigned threads = thread_count != 0 ? thread_count : 16;
  fs->lib->fuse_loop_cfg_set_max_threads(fs->loop_config, threads);
  fs->lib->fuse_loop_cfg_set_idle_threads(fs->loop_config, threads / 2);
  try {
    fs->loop = std::thread([fs] { fs->lib->fuse_loop_mt(fs->fuse, fs->loop_config); });
  } catch (...) {
    return STATUS_IO_DEVICE_ERROR;
  }
  // A path handle: it opens nothing in the file system, yet statfs on it is a request.
  fs->wake_fd = open(fs->mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fs->wake_fd < 0) {
    FspFileSystemStopDispatcher(fs);
    return STATUS_IO_DEVICE_ERROR;
  }
  return STATUS_SUCCESS;
}

namespace {

// How long the unmount waits for the release of its own open of the root; it comes at once
// unless the connection has ended.
constexpr auto kOwnRootRelease = std::chrono::seconds(2);

// Pages that programs wrote through a shared mapping reach the file system only when the kernel
// writes them back: have it write back everything it holds for this mount now, while the
// dispatcher still serves, and wait until those writes are answered.
void write_back_kernel_cache(FspFileSystem* fs) {
  if (fs->wake_fd < 0) return;
  fs->own_root_opener.store(gettid());
  const int root = openat(fs->wake_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root >= 0) {
    syncfs(root);
    close(root);
  }
  // The kernel sends the release on its own after the close; it is served before the loop is told
  // to end (FspFileSystem::own_root).
  std::unique_lock<std::mutex> lock(fs->own_root_lock);
  fs->own_root_released.wait_for(lock, kOwnRootRelease, [fs] { return fs->own_root == 0; });
  fs->own_root = 0;
  fs->own_root_opener.store(0);
}

}  // namespace

// syncfs does not wait for a FUSE mount's write-back to be answered; an fsync of the file does.
// Best effort: a file that cannot be opened for writing now (gone, hidden, read-only) is passed by.
void FspFileSystemWriteBackFiles(FspFileSystem* fs, const std::vector<std::string>& paths) {
  if (fs->wake_fd < 0) return;
  for (const std::string& path : paths) {
    const std::string relative = path.size() > 1 ? path.substr(1) : ".";
    const int fd = openat(fs->wake_fd, relative.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
}

void FspFileSystemStopDispatcher(FspFileSystem* fs) {
  if (!fs->loop.joinable()) return;
  write_back_kernel_cache(fs);
  // Releases of files programs closed just now are already queued, and the kernel hands requests
  // out in order: once a request made now is answered, a dispatcher thread has taken each of them.
  // FUSE finishes a request it has begun, but drops one that a thread has read and not yet begun
  // when the loop is told to end; the opens whose release it dropped the unmount closes itself.
  struct statfs st;
  if (fs->wake_fd >= 0) fstatfs(fs->wake_fd, &st);
  fs->lib->fuse_exit(fs->fuse);
  // The loop notices the exit only when a dispatcher thread comes back from the kernel with a
  // request; it then cancels the others, which wait in the kernel, and joins them. The waking
  // request may stay unanswered until the connection ends, so it runs on a thread of its own.
  // Without the handle (it could not be opened) the mount point itself serves, while attached.
  auto wake = [fd = fs->wake_fd, dir = fs->mount_point] {
    struct statfs woken;
    if (fd >= 0) fstatfs(fd, &woken);
    else statfs(dir.c_str(), &woken);
  };
  try {
    fs->waker = std::thread(wake);
  } catch (...) {
    wake();
  }
  fs->loop.join();
}

void FspFileSystemRemoveMountPoint(FspFileSystem* fs) {
  if (fs->mounted) {
    // Closes the connection (whatever programs still hold fails from now on) and detaches the
    // mount lazily, so it goes also while programs use it.
    fs->lib->fuse_unmount(fs->fuse);
    fs->mounted = false;
    stop_unmount_watcher(fs->watcher);
  }
  if (fs->waker.joinable()) fs->waker.join();
  if (fs->wake_fd >= 0) close(fs->wake_fd);
  fs->wake_fd = -1;
}

void FspFileSystemDelete(FspFileSystem* fs) {
  if (fs == nullptr) return;
  FspFileSystemStopDispatcher(fs);
  FspFileSystemRemoveMountPoint(fs);
  forget_kernel_requests(fs);
  fs->lib->fuse_destroy(fs->fuse);
  if (fs->loop_config != nullptr) fs->lib->fuse_loop_cfg_destroy(fs->loop_config);
  delete fs;
}

void note_folder_opened(FspFileSystem* fs, uint64_t handle) {
  const pid_t opener = fs->own_root_opener.load();
  if (opener == 0 || fs->lib->fuse_get_context()->pid != opener) return;
  std::lock_guard<std::mutex> lock(fs->own_root_lock);
  fs->own_root = handle;
}

void note_folder_released(FspFileSystem* fs, uint64_t handle) {
  if (fs->own_root_opener.load() == 0) return;
  std::lock_guard<std::mutex> lock(fs->own_root_lock);
  if (handle != fs->own_root) return;
  fs->own_root = 0;
  fs->own_root_released.notify_all();
}

void FspFileSystemSetUserContext(FspFileSystem* fs, void* user) { fs->user = user; }
void* FspFileSystemGetUserContext(FspFileSystem* fs) { return fs->user; }

uint32_t FspFileSystemOperationThreadIdF() {
  const FuseLibrary* lib = fuse_library();
  if (lib == nullptr || !t_serving_request) return 0;
  const struct fuse_context* context = lib->fuse_get_context();
  // FUSE names the requesting thread, not its process.
  return context != nullptr && context->pid > 0 ? static_cast<uint32_t>(context->pid) : 0;
}

void FspFileSystemAcquireDirectoryBuffer(FspFileSystem* fs, FspDirectoryBuffer& buffer) {
  buffer.entries.clear();
  // Noted before the listing is read: a change made while it is read counts as a later one.
  buffer.ChangeCount = fs->interface->GetChangeCount(fs);
}

void FspFileSystemReadDirectoryBuffer(FspFileSystem* fs, const FspDirectoryBuffer& buffer, uint64_t marker,
                                      const std::function<bool(uint64_t, const FspDirInfo&)>& add) {
  // A change reported after this read was asked for is newer than anything the read answers, and
  // the kernel keeps the newer; one reported before it is not, so after a change the listing has
  // only its names to give.
  const bool current = fs->interface->GetChangeCount(fs) == buffer.ChangeCount;
  for (uint64_t i = marker; i < buffer.entries.size(); ++i) {
    if (current) {
      if (!add(i + 1, buffer.entries[i])) return;
      continue;
    }
    FspDirInfo entry = buffer.entries[i];
    entry.FileInfoCurrent = false;
    if (!add(i + 1, entry)) return;
  }
}

}  // namespace kxwin
