/*
 * Lists, reads and deletes vault entries through the core's file system calls, passing each status
 * through CoreFailure so that a failure's reason is kept on the calling thread; deletion walks
 * folders with the same listing the window uses.
 */
#include "logic/browser/vault_browser.h"

#include <algorithm>
#include <atomic>

#include "logic/browser/app_caller.h"
#include "logic/browser/browser_order.h"
#include "logic/browser/failure_reason.h"
#include "logic/browser/plaintext_buffer.h"

namespace CorbalantApp {
namespace {

// Atomic with release and acquire, so a hook set on one thread is seen by listings on another.
std::atomic<void (*)()> g_after_listing{nullptr};

}  // namespace

void SetAfterListingHook(void (*hook)()) { g_after_listing.store(hook, std::memory_order_release); }

std::string JoinVaultPath(std::string_view parent, std::string_view name) {
  // "/" and "a" give "/a"; "/docs" and "a" give "/docs/a".
  std::string path(parent == "/" ? std::string_view() : parent);
  path += '/';
  path += name;
  return path;
}

void CollectBrowserItem(void* user, const char* name, const kx_fs_stat* st) {
  static_cast<std::vector<BrowserItem>*>(user)->push_back(
      {name, st->is_dir != 0, st->read_only != 0, st->size, st->mtime});
}

int ListVaultFolder(kx_fs* fs, const std::string& path, std::vector<BrowserItem>& items) {
  items.clear();
  const int status = kx_fs_readdir(fs, path.c_str(), AppCaller(), &CollectBrowserItem, &items);
  if (void (*hook)() = g_after_listing.load(std::memory_order_acquire)) hook();
  // The mount keeps its folder of files removed while open in the root while it runs: the file
  // system's own, shown to no one.
  if (path == "/") {
    // The + 1 skips the constant's first character, and the rest is compared with each entry's
    // name.
    const std::string setAside = KX_FS_SET_ASIDE_FOLDER + 1;
    items.erase(std::remove_if(items.begin(), items.end(), [&](const BrowserItem& item) { return item.name == setAside; }),
                items.end());
  }
  SortBrowserItems(items);
  return CoreFailure(status);
}

int ReadVaultFile(kx_fs* fs, const std::string& path, uint64_t limit, std::string& out) {
  out.clear();
  uint64_t handle = 0;
  int status = kx_fs_open(fs, path.c_str(), KX_FS_O_READ, AppCaller(), &handle);
  if (status != 0) return CoreFailure(status);
  // Room for the whole result at once: a growing string would leave copies of the plaintext behind
  // in the memory it gives back.
  kx_fs_stat st{};
  if (kx_fs_getattr(fs, path.c_str(), AppCaller(), &st) == 0) out.reserve(std::min(limit, st.size));
  PlaintextBuffer buffer;
  while (out.size() < limit) {
    // With a 1 MiB limit and a 3 MiB file, one 1 MiB step fills out and the loop ends.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(limit - out.size(), buffer.size()));
    size_t done = 0;
    // CoreFailure runs at once, before the release, which would clear the core's message; each
    // read starts after the bytes already held, and a read of 0 bytes means the file has ended.
    status = CoreFailure(kx_fs_read(fs, handle, out.size(), buffer.data(), want, AppCaller(), &done));
    if (status != 0 || done == 0) break;
    out.append(buffer.data(), done);
  }
  kx_fs_release(fs, handle);
  return status;
}

int DeleteVaultPath(kx_fs* fs, const std::string& path) {
  kx_fs_stat st{};
  int status = kx_fs_getattr(fs, path.c_str(), AppCaller(), &st);
  if (status != 0) return CoreFailure(status);
  if (!st.is_dir) return CoreFailure(kx_fs_unlink(fs, path.c_str(), AppCaller()));
  std::vector<BrowserItem> children;
  // Children come from ListVaultFolder, so deleting the root never reaches the set-aside folder.
  status = ListVaultFolder(fs, path, children);
  if (status != 0) return status;
  for (const auto& child : children) {
    status = DeleteVaultPath(fs, JoinVaultPath(path, child.name));
    if (status != 0) return status;
  }
  // The folder goes only after each of its children is gone.
  return CoreFailure(kx_fs_rmdir(fs, path.c_str(), AppCaller()));
}

}  // namespace CorbalantApp
