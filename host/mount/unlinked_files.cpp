#include "mount/unlinked_files.h"

#include <utility>
#include <vector>

#include "fsp/fsp_paths.h"
#include "mount/caller_identity.h"
#include "mount/handler_helpers.h"

namespace kxwin {
namespace {

// A set-aside file made read-only while it was open goes all the same; one the window still holds
// stays until the purge. The folder stays until the unmount purges it.
void remove_kept(kx_fs* fs, const std::string& path) {
  kx_fs_set_read_only(fs, path.c_str(), 0, nullptr);
  kx_fs_unlink(fs, path.c_str(), nullptr);
}

// The hidden file a name leads to, or null, under the volume's hidden_mutex. A name the facility
// never gave is the usual case (any program may name a file so): the lookup hands out no iterator
// that a caller could follow past the table.
HiddenFile* find_hidden(kxwin_volume* volume, const std::string& name) {
  const std::string key = last_level(name);
  if (volume->hidden.count(key) == 0) return nullptr;
  HiddenFile& file = volume->hidden.at(key);
  const std::string folder = folder_of(name);
  if (folder.empty() || (!file.folder.empty() && same_path_ci(folder, file.folder))) return &file;
  return nullptr;
}

// Whether a hidden name of the facility's leads to the set-aside file at `kept`: the name removes
// it when it goes.
bool kept_for_hidden_name(kxwin_volume* volume, const std::string& kept) {
  std::lock_guard<std::mutex> lock(volume->hidden_mutex);
  for (const auto& [name, file] : volume->hidden)
    if (file.set_aside && file.kept == kept) return true;
  return false;
}

// The opens of a file the core set aside follow it; when the last of them closed before they
// could, and no hidden name leads to it, none will remove it.
void follow_set_aside(kxwin_volume* volume, const std::string& path, const std::string& kept) {
  rename_open_contexts(volume, path, kept);
  if (!is_open_in_mount(volume, kept) && !kept_for_hidden_name(volume, kept)) remove_kept(volume->fs, kept);
}

// Sets the file at `path` aside; `kept` receives where it went whenever it moved, also when the
// move's write-through failed (the move is made all the same, and the status says so).
int set_aside(kxwin_volume* volume, const std::string& path, std::string& kept) {
  char moved[64] = {};
  const int status = kx_fs_set_aside(volume->fs, path.c_str(), moved, sizeof moved);
  kept = moved;
  return status;
}

// A core handle that keeps the file at `path` in the core's eyes while the facility may open it by
// a hidden name; 0 when it cannot be opened (no file is there).
uint64_t hold(kxwin_volume* volume, const std::string& path) {
  uint64_t handle = 0;
  // Neither reading nor writing: no export gate is asked, and a read-only file opens too.
  return kx_fs_open(volume->fs, path.c_str(), 0, kNoCaller, &handle) == 0 ? handle : 0;
}

void let_go(kxwin_volume* volume, uint64_t held) {
  if (held != 0) kx_fs_release(volume->fs, held);
}

}  // namespace

bool is_open_in_mount(kxwin_volume* volume, const std::string& path) {
  std::lock_guard<std::mutex> lock(volume->contexts_mutex);
  for (FileContext* context : volume->contexts)
    if (same_path_ci(path_of(*context), path)) return true;
  return false;
}

bool is_unlinked_path(const std::string& path) { return at_or_below(path, kUnlinkedFolder); }

bool reaches_unlinked_folder(kxwin_volume* volume, const std::string& path) {
  if (is_unlinked_path(path)) return true;
  const size_t end = path.find('/', 1);
  const std::string level = path.substr(0, end);
  if (level.find('~') == std::string::npos) return false;
  kx_fs_numbered_stat folder{}, named{};
  return kx_fs_getattr_numbered(volume->fs, kUnlinkedFolder, kNoCaller, &folder) == 0 &&
         kx_fs_getattr_numbered(volume->fs, level.c_str(), kNoCaller, &named) == 0 &&
         folder.file_number == named.file_number;
}

int replace_file(kxwin_volume* volume, const std::string& from, const std::string& to) {
  char kept[64] = {};
  const int status = kx_fs_rename_setting_aside(volume->fs, from.c_str(), to.c_str(), kept, sizeof kept);
  if (kept[0] == '\0') return status;
  {
    std::lock_guard<std::mutex> lock(volume->hidden_mutex);
    for (auto& [name, file] : volume->hidden)
      if (!file.set_aside && same_path_ci(file.kept, to)) file = HiddenFile{file.folder, kept, true, file.held};
  }
  follow_set_aside(volume, to, kept);
  return status;
}

void name_rename_target(kxwin_volume* volume, const std::string& path, const std::string& hidden) {
  // Held, the target is set aside by the rename proper even when no open of it is left by then.
  const uint64_t held = hold(volume, path);
  std::lock_guard<std::mutex> lock(volume->hidden_mutex);
  volume->hidden[last_level(hidden)] = HiddenFile{folder_of(hidden), path, false, held};
}

void settle_hidden_target(kxwin_volume* volume, const std::string& path, bool renamed) {
  std::vector<uint64_t> held;
  {
    std::lock_guard<std::mutex> lock(volume->hidden_mutex);
    for (auto& [name, file] : volume->hidden) {
      if (file.set_aside || !same_path_ci(file.kept, path)) continue;
      // A target left under its name needs no holding: the name leads to it there.
      held.push_back(std::exchange(file.held, 0));
      if (renamed) file.kept.clear();
    }
  }
  for (const uint64_t handle : held) let_go(volume, handle);
}

NTSTATUS unlink_file(kxwin_volume* volume, const std::string& path) {
  const auto unlink = [volume, &path] { return kx_fs_unlink(volume->fs, path.c_str(), nullptr); };
  int status = unlink();
  // Read-only: the file is removed all the same, as on Linux.
  if (status == -18) {
    status = with_read_only_cleared(volume, path, unlink, [volume, &path] { return is_gone(volume, path); });
  }
  if (status != -24) return status_to_ntstatus(status);
  // Busy: other opens still use the file, which goes aside and is removed with the last of them.
  std::string kept;
  status = set_aside(volume, path, kept);
  if (!kept.empty()) follow_set_aside(volume, path, kept);
  return status_to_ntstatus(status);
}

NTSTATUS hide_open_file(kxwin_volume* volume, const std::string& path, const std::string& hidden) {
  const uint64_t held = hold(volume, path);
  std::string kept;
  const int status = set_aside(volume, path, kept);
  if (kept.empty()) {
    let_go(volume, held);
    return status_to_ntstatus(status);
  }
  // A set-aside whose write-through failed is made all the same: FUSE must take the file under
  // its hidden name, where it now is. The failure stays owed and fails the next fsync or sync.
  {
    std::lock_guard<std::mutex> lock(volume->hidden_mutex);
    volume->hidden[last_level(hidden)] = HiddenFile{folder_of(hidden), kept, true, held};
  }
  rename_open_contexts(volume, path, kept);
  return STATUS_SUCCESS;
}

bool kept_path_of(kxwin_volume* volume, const std::string& hidden, std::string* kept) {
  std::lock_guard<std::mutex> lock(volume->hidden_mutex);
  const HiddenFile* file = find_hidden(volume, hidden);
  if (file == nullptr) return false;
  *kept = file->kept;
  return true;
}

bool forget_hidden(kxwin_volume* volume, const std::string& hidden) {
  HiddenFile file;
  {
    std::lock_guard<std::mutex> lock(volume->hidden_mutex);
    const HiddenFile* found = find_hidden(volume, hidden);
    if (found == nullptr) return false;
    file = *found;
    volume->hidden.erase(last_level(hidden));
  }
  let_go(volume, file.held);
  // A file the mount left under its own name keeps it.
  if (file.set_aside && !is_open_in_mount(volume, file.kept)) remove_kept(volume->fs, file.kept);
  return true;
}

void move_hidden(kxwin_volume* volume, const std::string& old_path, const std::string& new_path) {
  const auto follow = [&](std::string& path) {
    if (!path.empty() && at_or_below(path, old_path)) path = new_path + path.substr(old_path.size());
  };
  std::lock_guard<std::mutex> lock(volume->hidden_mutex);
  for (auto& [name, file] : volume->hidden) {
    follow(file.folder);
    if (!file.set_aside) follow(file.kept);
  }
}

NTSTATUS remove_folder(kxwin_volume* volume, const std::string& path) {
  const int status = kx_fs_rmdir(volume->fs, path.c_str(), kNoCaller);
  if (status != 0) return status_to_ntstatus(status);
  // A folder made again under the name is another folder: names in it are its own.
  std::lock_guard<std::mutex> lock(volume->hidden_mutex);
  for (auto& [name, file] : volume->hidden)
    if (!file.folder.empty() && at_or_below(file.folder, path)) file.folder.clear();
  return STATUS_SUCCESS;
}

void close_context(kxwin_volume* volume, FileContext* context) {
  {
    std::lock_guard<std::mutex> lock(context->lock);
    if (context->handle != 0) kx_fs_release(volume->fs, context->handle);
    context->handle = 0;
  }
  bool last_of_unlinked = false;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(volume->contexts_mutex);
    volume->contexts.erase(context);
    path = path_of(*context);
    if (is_unlinked_path(path)) {
      last_of_unlinked = true;
      for (FileContext* other : volume->contexts)
        if (path_of(*other) == path) last_of_unlinked = false;
    }
  }
  // Every other open of the file released its handle before it left the set. A hidden name that
  // leads to it removes it when it goes.
  if (last_of_unlinked && !kept_for_hidden_name(volume, path)) remove_kept(volume->fs, path);
  delete context;
}

void let_go_of_hidden_files(kxwin_volume* volume) {
  std::vector<uint64_t> held;
  {
    std::lock_guard<std::mutex> lock(volume->hidden_mutex);
    for (auto& [name, file] : volume->hidden) held.push_back(std::exchange(file.held, 0));
  }
  for (const uint64_t handle : held) let_go(volume, handle);
}

}  // namespace kxwin
