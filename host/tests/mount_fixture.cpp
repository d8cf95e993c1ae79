/*
 * Sets up and tears down the mount tests: the constructor opens an audit log, creates the vault
 * and begins its file system; mount and unmount attach and detach the volume; the destructor
 * undoes all of it in reverse order. reopen keeps the same order, unmount before end before close,
 * then open, begin and mount, so each layer is released before the one beneath it. The free
 * functions run shell commands and read or write the vault through the core.
 */
#include "mount_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "fsp/mount_table.h"
#include "mount/volume.h"
#include "testing/fat_tools.h"
#include "testing/test_container.h"

namespace kxwin::testing {

ShellResult sh(const std::string& command) {
  // A shell of its own, so that the errors of every part of the command are caught.
  const kx::fat::testing::ToolRun run = kx::fat::testing::run_tool("sh -c " + quoted(command));
  return {run.status, run.output};
}

// For the root this calls itself on the set-aside folder; while that folder is empty, its entry
// (the folder's path past its first character) is dropped from the result.
std::vector<std::string> core_listing(kx_fs* fs, const std::string& path) {
  std::vector<std::string> names;
  kx_fs_readdir(
      fs, path.c_str(), nullptr,
      [](void* user, const char* name, const kx_fs_stat*) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
      &names);
  // The mount keeps its folder of set-aside files from its start to its end: only what it holds
  // says something.
  if (path == "/" && core_listing(fs, KX_FS_SET_ASIDE_FOLDER).empty())
    names.erase(std::remove(names.begin(), names.end(), std::string(KX_FS_SET_ASIDE_FOLDER + 1)), names.end());
  return names;
}

std::vector<std::string> core_listing_after_release(kx_fs* fs, const std::vector<std::string>& want) {
  std::vector<std::string> names;
  // Polls up to 200 times at 10 ms, about 2 s, and returns the last listing even if it never
  // matched `want`.
  for (int i = 0; i < 200 && (names = core_listing(fs, "/")) != want; ++i) usleep(10000);
  return names;
}

void write_through_core(kx_fs* fs, const std::string& path, const std::string& data) {
  uint64_t handle = 0;
  ASSERT_EQ(kx_fs_open(fs, path.c_str(), KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle), 0) << kx_last_error_message();
  size_t done = 0;
  ASSERT_EQ(kx_fs_write(fs, handle, 0, data.data(), data.size(), nullptr, &done), 0) << kx_last_error_message();
  ASSERT_EQ(kx_fs_release(fs, handle), 0);
}

bool force_unmount(const std::string& dir) {
  // False when nothing is mounted at `dir`, which is what the destructor expects after its own
  // unmount.
  if (!is_mount_point(dir)) return false;
  sh("fusermount3 -u -z " + quoted(dir));
  return true;
}

MountTest::MountTest(uint64_t size_bytes, const std::string& container_dir)
    : container_((container_dir.empty() ? dir_.path() : container_dir) + "/v.vault") {
  uint8_t key[32] = {7};
  // The audit log is opened and made the default before the vault is created.
  EXPECT_EQ(kx_audit_open(dir_.file("audit.log").c_str(), key, sizeof key, 0, &audit_), 0);
  kx_audit_set_default(audit_);
  kx_create_params params = kx::testing::light_vault_params(size_bytes, 4096);
  std::string password = kx::testing::kTestPassword;
  EXPECT_EQ(kx_vault_create(container_.c_str(), password.data(), password.size(), &params, &vault_), 0)
      << kx_last_error_message();
  EXPECT_EQ(kx_fs_begin(vault_, nullptr, &fs_), 0) << kx_last_error_message();
}

MountTest::~MountTest() {
  unmount();
  // unmount has already run, so anything still mounted here is a leftover.
  EXPECT_FALSE(force_unmount(mnt_.path())) << "a mount was left behind";
  kx_fs_end(fs_);
  kx_vault_close(vault_);
  kx_audit_set_default(nullptr);
  kx_audit_close(audit_);
}

void MountTest::mount(const kxwin_mount_options* opts) {
  ASSERT_EQ(volume_, nullptr);
  ASSERT_EQ(kxwin_mount(fs_, mnt_.path().c_str(), opts, &volume_), 0) << kxwin_last_error();
}

void MountTest::reopen() {
  unmount();
  kx_fs_end(fs_);
  // Nulled right away, so an assertion failing below leaves no pointer to a file system already
  // ended.
  fs_ = nullptr;
  kx_vault_close(vault_);
  vault_ = nullptr;
  std::string password = kx::testing::kTestPassword;
  ASSERT_EQ(kx_vault_open(container_.c_str(), password.data(), password.size(), nullptr, &vault_), 0)
      << kx_last_error_message();
  ASSERT_EQ(kx_fs_begin(vault_, nullptr, &fs_), 0) << kx_last_error_message();
  mount();
}

void MountTest::await_releases() {
  // 500 polls of 10 ms give the 5 s in the failure message; the lock is held only while the set is
  // checked.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(volume_->contexts_mutex);
      if (volume_->contexts.empty()) return;
    }
    usleep(10000);
  }
  ADD_FAILURE() << "opens were still held after 5 s";
}

void MountTest::unmount() {
  if (volume_ == nullptr) return;
  EXPECT_EQ(kxwin_unmount(volume_), 0);
  // Nulled so a second unmount, such as the destructor's after a test's own, does nothing.
  volume_ = nullptr;
}

}  // namespace kxwin::testing
