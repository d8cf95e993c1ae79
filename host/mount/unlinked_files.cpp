#include "mount/unlinked_files.h"

#include "mount/caller_identity.h"
#include "mount/handler_helpers.h"

namespace kxwin {
namespace {

// A set-aside file made read-only while it was open goes all the same; one the window still holds
// stays until the purge. The folder goes with the last of them.
void remove_kept(kx_fs* fs, const std::string& path) {
  kx_fs_set_read_only(fs, path.c_str(), 0, nullptr);
  kx_fs_unlink(fs, path.c_str(), nullptr);
  kx_fs_rmdir(fs, kUnlinkedFolder, nullptr);  // refused while it holds others
}

std::string last_level(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The folder of a path the facility names ("/" for the root); a bare name has none.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool at_or_below(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  if (path.size() < folder.size() || !same_path_ci(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// The hidden file a name leads to, under the volume's hidden_mutex.
std::unordered_map<std::string, HiddenFile>::iterator find_hidden(kxwin_volume* volume, const std::string& name) {
  const auto it = volume->hidden.find(last_level(name));
  if (it == volume->hidden.end()) return it;
  const std::string folder = folder_of(name);
  if (folder.empty() || (!it->second.folder.empty() && same_path_ci(folder, it->second.folder))) return it;
  return volume->hidden.end();
}

}  // namespace

bool is_open_in_mount(kxwin_volume* volume, const std::string& path) {
  std::lock_guard<std::mutex> lock(volume->contexts_mutex);
  for (FileContext* context : volume->contexts)
    if (same_path_ci(path_of(*context), path)) return true;
  return false;
}

bool is_unlinked_path(const std::string& path) {
  const std::string folder = kUnlinkedFolder;
  if (path.size() < folder.size() || !same_path_ci(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

NTSTATUS keep_unlinked(kxwin_volume* volume, const std::string& path, std::string* kept) {
  char moved[64];
  const int status = kx_fs_set_aside(volume->fs, path.c_str(), moved, sizeof moved);
  if (status != 0) return status_to_ntstatus(status);
  rename_open_contexts(volume, path, moved);
  if (kept != nullptr) *kept = moved;
  return STATUS_SUCCESS;
}

NTSTATUS unlink_file(kxwin_volume* volume, const std::string& path) {
  const auto unlink = [volume, &path] { return kx_fs_unlink(volume->fs, path.c_str(), nullptr); };
  int status = unlink();
  // Read-only: the file is removed all the same, as on Linux.
  if (status == -18) status = with_read_only_cleared(volume, path, unlink);
  // Busy: other opens still use the file.
  if (status == -24) return keep_unlinked(volume, path);
  return status_to_ntstatus(status);
}

NTSTATUS hide_open_file(kxwin_volume* volume, const std::string& path, const std::string& hidden) {
  std::string kept;
  const NTSTATUS status = keep_unlinked(volume, path, &kept);
  if (!nt_success(status)) return status;
  {
    std::lock_guard<std::mutex> lock(volume->hidden_mutex);
    volume->hidden[last_level(hidden)] = HiddenFile{folder_of(hidden), kept};
  }
  // Its last open may have closed before its path followed it, or before the facility hid it:
  // none will remove it.
  if (!is_open_in_mount(volume, kept)) remove_kept(volume->fs, kept);
  return STATUS_SUCCESS;
}

bool kept_path_of(kxwin_volume* volume, const std::string& hidden, std::string* kept) {
  std::lock_guard<std::mutex> lock(volume->hidden_mutex);
  const auto it = find_hidden(volume, hidden);
  if (it == volume->hidden.end()) return false;
  *kept = it->second.kept;
  return true;
}

bool forget_hidden(kxwin_volume* volume, const std::string& hidden) {
  std::string kept;
  {
    std::lock_guard<std::mutex> lock(volume->hidden_mutex);
    const auto it = find_hidden(volume, hidden);
    if (it == volume->hidden.end()) return false;
    kept = it->second.kept;
    volume->hidden.erase(it);
  }
  if (!is_open_in_mount(volume, kept)) remove_kept(volume->fs, kept);
  return true;
}

void move_hidden(kxwin_volume* volume, const std::string& old_path, const std::string& new_path) {
  std::lock_guard<std::mutex> lock(volume->hidden_mutex);
  for (auto& [name, file] : volume->hidden)
    if (!file.folder.empty() && at_or_below(file.folder, old_path))
      file.folder = new_path + file.folder.substr(old_path.size());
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
  // Every other open of the file released its handle before it left the set.
  if (last_of_unlinked) remove_kept(volume->fs, path);
  delete context;
}

}  // namespace kxwin
