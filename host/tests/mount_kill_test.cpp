// A program renames the new version of a file over it on the mount while another program holds
// the file open, and syncs the folder; the process serving the mount dies at every one of the
// rename's writes to the container file in turn, before the write and inside it. After each death
// the name holds the old file or the new one, and the new version is under its own name when the
// name holds the old one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fsp/mount_table.h"
#include "mount_fixture.h"
#include "platform/file_faults.h"
#include "testing/files.h"
#include "testing/test_container.h"

namespace kxwin::testing {
namespace {

// Far more writes than the rename makes: a sweep that gets here never ends.
constexpr uint64_t kMostWrites = 200;

bool wait_for(bool mounted, const std::string& mnt) {
  for (int i = 0; i < 500; ++i) {
    if (is_mount_point(mnt) == mounted) return true;
    usleep(10000);
  }
  return false;
}

// Opens, begins and mounts a vault through the exports; false when a step fails.
bool serve(const std::string& vault, const std::string& mnt, kx_vault** v, kx_fs** fs, kxwin_volume** volume) {
  std::string password = kx::testing::kTestPassword;
  return kx_vault_open(vault.c_str(), password.data(), password.size(), nullptr, v) == 0 &&
         kx_fs_begin(*v, nullptr, fs) == 0 && (mnt.empty() || kxwin_mount(*fs, mnt.c_str(), nullptr, volume) == 0);
}

class MountKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_vault* v = nullptr;
    kx_create_params params = kx::testing::light_vault_params(16u << 20, 4096);
    std::string password = kx::testing::kTestPassword;
    ASSERT_EQ(kx_vault_create(start_.c_str(), password.data(), password.size(), &params, &v), 0);
    kx_fs* fs = nullptr;
    ASSERT_EQ(kx_fs_begin(v, nullptr, &fs), 0);
    put(fs, "/target", kOld);
    put(fs, "/target.tmp", kNew);
    kx_fs_end(fs);
    kx_vault_close(v);
  }
  void TearDown() override {
    stop_child();
    EXPECT_TRUE(wait_for(false, mnt_.path()) || !force_unmount(mnt_.path())) << "a mount was left behind";
  }

  static void put(kx_fs* fs, const char* path, const std::string& data) {
    uint64_t h = 0;
    ASSERT_EQ(kx_fs_open(fs, path, KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_TRUNCATE, nullptr, &h), 0);
    size_t done = 0;
    ASSERT_EQ(kx_fs_write(fs, h, 0, data.data(), data.size(), nullptr, &done), 0);
    ASSERT_EQ(kx_fs_release(fs, h), 0);
  }

  // Serves the work vault in a child process. Once a byte arrives on the arming pipe, every write
  // to the container file after `survivors` more fails, as if the process died there, and it
  // answers with a byte; at the next byte it answers whether that point was reached.
  void mount_in_child(uint64_t survivors, bool torn) {
    ASSERT_EQ(pipe(to_child_), 0);
    ASSERT_EQ(pipe(from_child_), 0);
    child_ = fork();
    if (child_ != 0) return;
    kx_vault* v = nullptr;
    kx_fs* fs = nullptr;
    kxwin_volume* volume = nullptr;
    if (!serve(work_, mnt_.path(), &v, &fs, &volume)) _exit(1);
    char byte = 0;
    if (read(to_child_[0], &byte, 1) != 1) _exit(1);
    const uint64_t before = kx::platform::file_change_count();
    torn ? kx::platform::inject_torn_crash_after(survivors, kx::platform::Tear::AtFirstPage)
         : kx::platform::inject_crash_after(survivors);
    if (write(from_child_[1], &byte, 1) != 1 || read(to_child_[0], &byte, 1) != 1) _exit(1);
    byte = kx::platform::file_change_count() > before + survivors ? 1 : 0;
    if (write(from_child_[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }

  // One byte to the child and its answer.
  char ask_child() {
    char byte = 0;
    EXPECT_EQ(write(to_child_[1], &byte, 1), 1);
    EXPECT_EQ(read(from_child_[0], &byte, 1), 1);
    return byte;
  }

  void stop_child() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
    for (int* fds : {to_child_, from_child_}) {
      close(fds[0]);
      close(fds[1]);
    }
  }

  // What the next session reads at `path`, once it has removed what the dead one set aside;
  // "absent" when there is no such file.
  static std::string read_back(kx_fs* fs, const char* path) {
    kx_fs_stat st{};
    if (kx_fs_getattr(fs, path, nullptr, &st) != 0) return "absent";
    uint64_t h = 0;
    std::string data(st.size, '\0');
    size_t done = 0;
    EXPECT_EQ(kx_fs_open(fs, path, KX_FS_O_READ, nullptr, &h), 0);
    EXPECT_EQ(kx_fs_read(fs, h, 0, data.data(), data.size(), nullptr, &done), 0);
    kx_fs_release(fs, h);
    return data.substr(0, done);
  }

  const std::string kOld = std::string(30000, 'o'), kNew = std::string(20000, 'n');
  kx::testing::TempDir dir_{kx::testing::memory_backed_base()};
  kx::testing::TempDir mnt_;
  std::string start_ = dir_.file("start.vault"), work_ = dir_.file("work.vault");
  pid_t child_ = -1;
  int to_child_[2] = {-1, -1}, from_child_[2] = {-1, -1};
};

TEST_F(MountKillTest, ARenameOverAHeldFileKeepsTheNameOnTheOldFileOrTheNew) {
  uint64_t kills = 0;
  for (const bool torn : {false, true}) {
    for (uint64_t survivors = 0; survivors < kMostWrites; ++survivors, ++kills) {
      SCOPED_TRACE(::testing::Message() << "killed " << (torn ? "inside" : "before") << " write " << survivors + 1);
      ASSERT_TRUE(kx::testing::copy_sparse(start_, work_).ok());
      mount_in_child(survivors, torn);
      ASSERT_TRUE(wait_for(true, mnt_.path())) << "the child did not mount";
      const int held = open((mnt_.path() + "/target").c_str(), O_RDONLY);
      ASSERT_GE(held, 0);
      ask_child();
      (void)rename((mnt_.path() + "/target.tmp").c_str(), (mnt_.path() + "/target").c_str());
      const int folder = open(mnt_.path().c_str(), O_RDONLY | O_DIRECTORY);
      (void)fsync(folder);
      close(folder);
      const bool reached = ask_child() != 0;
      stop_child();
      close(held);
      ASSERT_TRUE(wait_for(false, mnt_.path()) || force_unmount(mnt_.path()));

      kx_vault* v = nullptr;
      kx_fs* fs = nullptr;
      ASSERT_TRUE(serve(work_, "", &v, &fs, nullptr)) << kx_last_error_message();
      EXPECT_EQ(kx_fs_purge_set_aside(fs), 0);  // as the next mount does
      const std::string target = read_back(fs, "/target"), fresh = read_back(fs, "/target.tmp");
      kx_fs_end(fs);
      kx_vault_close(v);
      const bool before = target == kOld && fresh == kNew, after = target == kNew && fresh == "absent";
      EXPECT_TRUE(before || after) << "target: " << target.size() << " bytes, the new version: "
                                   << (fresh == "absent" ? fresh : std::to_string(fresh.size()) + " bytes");
      if (HasFailure() || !reached) break;
    }
  }
  EXPECT_GT(kills, 4u) << "the rename wrote nothing";
}

}  // namespace
}  // namespace kxwin::testing
