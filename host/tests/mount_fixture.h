// A light-KDF vault with a begun file system, mounted on a fresh directory, and the shell to run
// ordinary programs on it. Every mount is undone in teardown, also when a test fails, with a lazy
// fusermount3 as the last resort.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsp/fsp_internal.h"
#include "kx.h"
#include "kxwin.h"
#include "mount/handlers.h"
#include "mount/volume.h"
#include "testing/fat_tools.h"
#include "testing/temp_dir.h"

namespace kxwin::testing {

struct ShellResult {
  int code = -1;    // exit status, or -1 when the shell did not exit normally
  std::string out;  // stdout and stderr together
};
// Runs `command` with /bin/sh in a UTF-8 locale.
ShellResult sh(const std::string& command);
using kx::fat::testing::quoted;

class MountTest : public ::testing::Test {
 protected:
  // `size_bytes`: the vault's capacity; `container_dir`: the folder of the container file (empty:
  // a temporary folder of the test).
  explicit MountTest(uint64_t size_bytes = 16u << 20, const std::string& container_dir = "");
  ~MountTest() override;

  void SetUp() override { mount(); }

  void mount(const kxwin_mount_options* opts = nullptr);
  void unmount();
  void remount() {
    unmount();
    mount();
  }
  // Locks the vault and unlocks it again, as the program does (unmount, end, close; open, begin,
  // mount): what it then shows comes from the container file.
  void reopen();
  // Waits until the mount holds no open of any file: the kernel sends the release of a file a
  // program closed in the background, and the program may have ended before it is answered.
  void await_releases();
  // A path inside the mount.
  std::string at(const std::string& name) const { return mnt_.path() + "/" + name; }
  const std::string& mount_dir() const { return mnt_.path(); }

  kx::testing::TempDir dir_;
  kx::testing::TempDir mnt_;
  std::string container_;
  kx_audit* audit_ = nullptr;
  kx_vault* vault_ = nullptr;
  kx_fs* fs_ = nullptr;
  kxwin_volume* volume_ = nullptr;
};

// The handlers on their own, on the fixture's file system, neither mounted nor reached through the
// kernel: for requests the kernel never sends, or sends in an order a test cannot choose.
class HandlersTest : public MountTest {
 protected:
  void SetUp() override {
    volume_record_.fs = fs_;
    file_system_.user = &volume_record_;
    file_system_.interface = &host_interface();
  }
  kxwin_volume volume_record_;
  FspFileSystem file_system_;
};

// The names in a folder of the vault, as the core lists them; in the root, the mount's folder of
// set-aside files only while it holds something.
std::vector<std::string> core_listing(kx_fs* fs, const std::string& path);
// The root's names once they are `want`, or after 2 s: the kernel sends the release of a closed file,
// and forgets the file, in the background.
std::vector<std::string> core_listing_after_release(kx_fs* fs, const std::vector<std::string>& want);
// Writes a file through the core, as the window does.
void write_through_core(kx_fs* fs, const std::string& path, const std::string& data);

// Unmounts what a test left mounted at `dir` and says whether it had to.
bool force_unmount(const std::string& dir);

}  // namespace kxwin::testing
