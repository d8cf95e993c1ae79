// Faults of the designed handlers, mended: a case-only rename without replace, a failed
// write-through reported by fsync, a name holding a backslash.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mount_fixture.h"
#include "platform/file_faults.h"

namespace kxwin::testing {
namespace {

using FaultsTest = MountTest;

TEST_F(FaultsTest, FsyncAfterAFailedContainerWriteFails) {
  const int fd = open(at("f").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string data(100000, 'd');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  kx::platform::inject_file_fault(kx::platform::FileOp::Write, 1, EIO, true);
  EXPECT_EQ(fsync(fd), -1);
  EXPECT_EQ(errno, EIO);
  kx::platform::clear_file_faults();
  close(fd);
}

// The container's folder on a 12 MiB tmpfs of the test's own under a 64 MiB vault: the folder fills
// long before the vault does.
class SmallContainerFolder {
 protected:
  SmallContainerFolder() {
    if (geteuid() == 0) mounted_ = sh("mount -t tmpfs -o size=12m kx-test " + quoted(folder_.path())).code == 0;
  }
  ~SmallContainerFolder() {
    if (mounted_) sh("umount " + quoted(folder_.path()) + " || umount -l " + quoted(folder_.path()));
  }
  kx::testing::TempDir folder_;
  bool mounted_ = false;
};

class FullContainerFolderTest : public SmallContainerFolder, public MountTest {
 protected:
  FullContainerFolderTest() : MountTest(64u << 20, folder_.path()) {}
  void SetUp() override {
    if (!mounted_) GTEST_SKIP() << "mounting a small tmpfs for the container needs root";
    mount();
  }
};

// close() reports what did not reach the container: every file whose writes and close succeeded
// is whole after the vault is locked and opened again.
TEST_F(FullContainerFolderTest, EveryFileWhoseWritesAndCloseSucceededReadsBackWhole) {
  const std::string source = dir_.file("source");
  ASSERT_EQ(sh("head -c 41943040 /dev/urandom > " + quoted(source)).code, 0);
  std::vector<int> written;
  std::string refusals;
  for (int i = 0; i < 40; ++i) {
    const ShellResult copy = sh("dd if=" + quoted(source) + " of=" + quoted(at("f" + std::to_string(i))) +
                                " bs=1M skip=" + std::to_string(i) + " count=1 status=none");
    if (copy.code == 0) written.push_back(i);
    else refusals += copy.out;
  }
  EXPECT_LT(written.size(), 40u) << "the container's folder filled up";
  EXPECT_GT(written.size(), 0u);
  EXPECT_TRUE(refusals.find("No space left") != std::string::npos ||
              refusals.find("Input/output error") != std::string::npos)
      << refusals;
  reopen();
  for (int i : written) {
    const std::string want =
        sh("dd if=" + quoted(source) + " bs=1M skip=" + std::to_string(i) + " count=1 status=none | sha256sum").out;
    EXPECT_EQ(sh("sha256sum < " + quoted(at("f" + std::to_string(i)))).out, want) << "f" << i;
  }
}

// A rename over a file a program holds sets that file aside before the rename proper. Whichever
// write of the two fails, once or for good, the rename fails with the disk's error and the target
// keeps its name, unless the failed rename took the name after all; the holder reads the target's
// data throughout, and the vault opened again shows what the mount showed.
TEST_F(FaultsTest, AFailedReplaceByRenameLeavesTheTargetUnderItsName) {
  for (const auto op : {kx::platform::FileOp::Write, kx::platform::FileOp::Read})
  for (const bool sticky : {false, true}) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(op == kx::platform::FileOp::Write ? "write " : "read ") + std::to_string(nth) +
                   (sticky ? " and every later one" : "") + " failing");
      ASSERT_EQ(sh("printf source > " + quoted(at("a")) + " && printf target > " + quoted(at("b"))).code, 0);
      reopen();  // the folders' blocks are read from the container again
      const int holder = open(at("b").c_str(), O_RDONLY);
      ASSERT_GE(holder, 0);
      kx::platform::inject_file_fault(op, nth, EIO, sticky);
      const int renamed = rename(at("a").c_str(), at("b").c_str());
      const int error = errno;
      kx::platform::clear_file_faults();
      const std::string names = sh("cd " + quoted(mount_dir()) + " && ls && cat b").out;
      if (renamed != 0) {
        EXPECT_EQ(error, EIO);
        EXPECT_TRUE(names == "a\nb\ntarget" || names == "b\nsource") << names;
      } else {
        EXPECT_EQ(names, "b\nsource");
      }
      char held[16] = {};
      const ssize_t got = pread(holder, held, sizeof held, 0);
      EXPECT_EQ(std::string(held, got > 0 ? static_cast<size_t>(got) : 0), "target") << strerror(errno);
      close(holder);
      await_releases();
      reopen();
      EXPECT_EQ(sh("cd " + quoted(mount_dir()) + " && ls && cat b").out, names);
      EXPECT_EQ(sh("ls -A " + quoted(mount_dir())).out, renamed == 0 ? "b\n" : names.substr(0, names.rfind('\n') + 1))
          << "nothing set aside is left";
      if (renamed == 0) break;
      ASSERT_EQ(sh("rm -f " + quoted(at("a")) + " " + quoted(at("b"))).code, 0);
    }
  }
}

// A rename between folders whose write-through fails may be made all the same. The mount follows it
// then, as it follows a rename that worked: a program holding the file still reads it after the new
// name is removed, and once it closes the file nothing of it is left.
TEST_F(FaultsTest, AFailedRenameBetweenFoldersThatWasMadeIsFollowed) {
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " and every later one failing");
    ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && mkdir a b && printf data > a/f").code, 0);
    reopen();
    const int holder = open(at("a/f").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    kx::platform::inject_file_fault(kx::platform::FileOp::Write, nth, EIO, true);
    const int renamed = rename(at("a/f").c_str(), at("b/f").c_str());
    kx::platform::clear_file_faults();
    kx_fs_stat st{};
    const bool made = kx_fs_getattr(fs_, "/b/f", nullptr, &st) == 0;
    if (made) {
      ASSERT_EQ(unlink(at("b/f").c_str()), 0) << strerror(errno);
      char held[8] = {};
      EXPECT_EQ(std::string(held, static_cast<size_t>(std::max<ssize_t>(0, pread(holder, held, sizeof held, 0)))), "data")
          << strerror(errno);
    }
    close(holder);
    EXPECT_EQ(core_listing_after_release(fs_, {"a", "b"}), (std::vector<std::string>{"a", "b"}))
        << "nothing set aside is left";
    ASSERT_EQ(sh("rm -rf " + quoted(at("a")) + " " + quoted(at("b"))).code, 0);
    if (renamed == 0) break;
  }
}

// Removing a file a program holds sets it aside. A set-aside whose write-through fails is made all
// the same: the name is gone, the holder still reads the file, once it closes the file nothing of it
// is left, and the failure is owed to the next fsync. One that is not made leaves the file as it was.
TEST_F(FaultsTest, AFailedRemovalOfAHeldFileIsMadeOrLeavesTheFile) {
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " and every later one failing");
    ASSERT_EQ(sh("printf data > " + quoted(at("f"))).code, 0);
    reopen();
    const int holder = open(at("f").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    const uint64_t writes = kx::platform::file_op_count(kx::platform::FileOp::Write);
    kx::platform::inject_file_fault(kx::platform::FileOp::Write, nth, EIO, true);
    (void)unlink(at("f").c_str());
    const bool failed = kx::platform::file_op_count(kx::platform::FileOp::Write) - writes >= nth;
    kx::platform::clear_file_faults();
    kx_fs_stat st{};
    const bool gone = kx_fs_getattr(fs_, "/f", nullptr, &st) != 0;
    EXPECT_EQ(gone, access(at("f").c_str(), F_OK) != 0) << "the mount shows the name as the core has it";
    char held[8] = {};
    EXPECT_EQ(std::string(held, static_cast<size_t>(std::max<ssize_t>(0, pread(holder, held, sizeof held, 0)))), "data")
        << strerror(errno);
    close(holder);
    await_releases();
    EXPECT_EQ(core_listing_after_release(fs_, {}), gone ? std::vector<std::string>{} : std::vector<std::string>{"f"})
        << "nothing set aside is left";
    if (!gone) {
      ASSERT_EQ(unlink(at("f").c_str()), 0);
    }
    if (!failed) break;
  }
}

// Removing a read-only file clears its read-only attribute first and sets it again should the
// removal fail. A removal whose write-through failed may be made all the same: the attribute then
// stays with the file that holds the name, the source a rename moved there, also once the vault is
// opened again.
TEST_F(FaultsTest, AFailedRemovalOfAReadOnlyFileLeavesEachFileItsOwnMode) {
  struct Case {
    const char* remove;  // run in the mount
    bool renames;
  };
  for (const Case c : {Case{"mv a b", true}, Case{"rm b", false}})
  for (const bool sticky : {false, true}) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(c.remove) + ", write " + std::to_string(nth) + (sticky ? " and every later one" : "") +
                   " failing");
      ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && printf source > a && printf target > b && chmod 444 b").code, 0);
      reopen();
      kx::platform::inject_file_fault(kx::platform::FileOp::Write, nth, EIO, sticky);
      const ShellResult removed = sh("cd " + quoted(mount_dir()) + " && " + c.remove);
      kx::platform::clear_file_faults();
      const auto modes = [&] {
        return sh("cd " + quoted(mount_dir()) + " && for f in a b; do [ -e $f ] && echo $f $(stat -c %a $f) $(cat $f); done").out;
      };
      // Mounted again, the kernel holds nothing of the names from before.
      remount();
      const std::string seen = modes();
      EXPECT_TRUE(seen.find("b ") == std::string::npos || seen.find("b 644 source") != std::string::npos ||
                  seen.find("b 444 target") != std::string::npos)
          << "b's mode is not its file's:\n" << seen;
      reopen();
      EXPECT_EQ(modes(), seen) << "the vault opened again shows what the mount showed";
      ASSERT_EQ(sh("rm -f " + quoted(at("a")) + " " + quoted(at("b"))).code, 0);
      if (removed.code == 0) break;
    }
  }
}

// A rename without replace is what the kernel never sends for a name it already found, so the
// case-only one is exercised on the handlers directly.
TEST_F(HandlersTest, ACaseOnlyRenameWithoutReplaceRenamesTheFile) {
  uint64_t handle = 0;
  ASSERT_EQ(kx_fs_open(fs_, "/a.txt", KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle), 0);
  ASSERT_EQ(kx_fs_release(fs_, handle), 0);
  ASSERT_EQ(kx_fs_open(fs_, "/b.txt", KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle), 0);
  ASSERT_EQ(kx_fs_release(fs_, handle), 0);
  const FspFileSystemInterface& h = host_interface();
  void* context = nullptr;
  FspFileInfo info;
  ASSERT_EQ(h.Open(&file_system_, "/a.txt", 0, DELETE, &context, &info), STATUS_SUCCESS);
  EXPECT_EQ(h.Rename(&file_system_, context, "/B.TXT", false), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(h.Rename(&file_system_, context, "/A.txt", false), STATUS_SUCCESS);
  EXPECT_EQ(h.Rename(&file_system_, context, "/x\\y", true), STATUS_OBJECT_NAME_INVALID);
  h.Cleanup(&file_system_, context, 0);
  h.Close(&file_system_, context);
  kx_fs_stat st{};
  std::string names;
  kx_fs_readdir(
      fs_, "/", nullptr, [](void* user, const char* name, const kx_fs_stat*) { *static_cast<std::string*>(user) += std::string(name) + " "; },
      &names);
  EXPECT_EQ(names, "b.txt A.txt ") << "the renamed entry is written anew";
  EXPECT_EQ(kx_fs_getattr(fs_, "/x/y", nullptr, &st), -16);
}

}  // namespace
}  // namespace kxwin::testing
