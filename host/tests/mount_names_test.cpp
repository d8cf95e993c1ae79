// Names programs meet on the mount: a name of the form FUSE gives the files it hides is a file like
// any other unless the mount gave it, in that folder; the folder that keeps files removed while open holds only
// what the mount put there; and a renamed file shows its new number at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fs/fs_handle.h"
#include "mount/volume.h"
#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

class NamesTest : public MountTest {
 protected:
  // Makes a/x, opens it and unlinks it, so that FUSE hides it: the descriptor and the hidden name.
  void open_and_unlink_a_x(int& fd, std::string& hidden) {
    ASSERT_EQ(sh("mkdir -p " + quoted(at("a")) + " && echo 'data of a/x' > " + quoted(at("a/x"))).code, 0);
    fd = open(at("a/x").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(at("a/x").c_str()), 0);
    std::lock_guard<std::mutex> lock(volume_->hidden_mutex);
    ASSERT_EQ(volume_->hidden.size(), 1u);
    hidden = volume_->hidden.begin()->first;
  }
};

// What a descriptor reads from its start.
std::string held_data(int fd) {
  char held[64] = {};
  return std::string(held, static_cast<size_t>(std::max<ssize_t>(0, pread(fd, held, sizeof held, 0))));
}

constexpr char kLeftover[] = ".fuse_hidden0000000300000001";  // as another FUSE mount leaves them

TEST_F(NamesTest, AFileNamedLikeFusesHiddenFilesIsAFileLikeAnyOther) {
  const std::string tree = dir_.file("tree");
  ASSERT_EQ(sh("mkdir " + quoted(tree) + " && echo leftover > " + quoted(tree + "/" + kLeftover) + " && echo a > " +
               quoted(tree + "/a"))
                .code,
            0);
  const ShellResult copied = sh("cp -a " + quoted(tree) + " " + quoted(mount_dir()));
  ASSERT_EQ(copied.code, 0) << copied.out;
  const std::string in_tree = "cd " + quoted(at("tree")) + " && ";
  EXPECT_EQ(sh(in_tree + "ls -A").out, std::string(kLeftover) + "\na\n");
  EXPECT_EQ(sh(in_tree + "cat " + kLeftover).out, "leftover\n");

  // Renamed to such a name, by mv and by a plain rename(2), a file stays where it was put.
  ASSERT_EQ(sh(in_tree + "mv a .fuse_hidden0000000400000002").code, 0);
  ASSERT_EQ(sh(in_tree + "echo b > b && python3 -c \"import os; os.rename('b', '.fuse_hidden0000000500000003')\"").code, 0);
  remount();
  EXPECT_EQ(sh(in_tree + "cat .fuse_hidden0000000400000002 .fuse_hidden0000000500000003").out, "a\nb\n");

  const ShellResult removed = sh(in_tree + "rm " + kLeftover);
  EXPECT_EQ(removed.code, 0) << removed.out;
  EXPECT_EQ(core_listing(fs_, "/tree").size(), 2u) << "the name went with its file";
  const ShellResult all = sh("rm -rf " + quoted(at("tree")));
  EXPECT_EQ(all.code, 0) << all.out;
  EXPECT_EQ(core_listing(fs_, "/"), std::vector<std::string>{});

  // One the window wrote is reached and removed through the mount the same way.
  ASSERT_EQ(kx_fs_mkdir(fs_, "/w", nullptr), 0);
  ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, "/w/.fuse_hidden00000001000000ab", "window\n"));
  EXPECT_EQ(sh("cat " + quoted(at("w/.fuse_hidden00000001000000ab"))).out, "window\n");
  EXPECT_EQ(sh("rm -r " + quoted(at("w"))).code, 0);
  EXPECT_EQ(core_listing(fs_, "/"), std::vector<std::string>{});
}

// FUSE names a file unlinked while open after its node and a counter, in the file's folder. That
// name leads to the hidden file there alone: in another folder it is a name like any other, which
// programs make, read and remove as their own, while the holder of the hidden file keeps it.
TEST_F(NamesTest, AHiddenNameLeadsToTheHiddenFileOnlyInItsOwnFolder) {
  ASSERT_EQ(mkdir(at("b").c_str(), 0755), 0);
  int fd = -1;
  std::string hidden;
  ASSERT_NO_FATAL_FAILURE(open_and_unlink_a_x(fd, hidden));
  const std::string in_b = at("b/" + hidden);

  struct stat st{};
  EXPECT_EQ(stat(in_b.c_str(), &st), -1) << "b holds no such file";
  ASSERT_EQ(sh("echo \"program's own file in b\" > " + quoted(in_b)).code, 0);
  EXPECT_EQ(core_listing(fs_, "/b"), std::vector<std::string>{hidden});
  EXPECT_EQ(sh("cat " + quoted(in_b)).out, "program's own file in b\n");

  ASSERT_EQ(fstat(fd, &st), 0) << strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(held_data(fd), "data of a/x\n");

  ASSERT_EQ(unlink(in_b.c_str()), 0) << strerror(errno);
  EXPECT_EQ(core_listing(fs_, "/b"), std::vector<std::string>{});
  EXPECT_EQ(fstat(fd, &st), 0) << "the held file is untouched";
  close(fd);
  await_releases();
  EXPECT_EQ(core_listing(fs_, "/a"), std::vector<std::string>{});
}

// A hidden name follows its folder through a rename: the kernel may still open the file by it
// (here through /proc/self/fd, which opens the file's node again), and once the file is closed
// nothing of it is left.
TEST_F(NamesTest, AHiddenNameFollowsItsFolderThroughARename) {
  int fd = -1;
  std::string hidden;
  ASSERT_NO_FATAL_FAILURE(open_and_unlink_a_x(fd, hidden));
  ASSERT_EQ(rename(at("a").c_str(), at("c").c_str()), 0);
  const int again = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
  ASSERT_GE(again, 0) << strerror(errno);
  EXPECT_EQ(held_data(again), "data of a/x\n");
  close(again);
  close(fd);
  EXPECT_EQ(core_listing_after_release(fs_, {"c"}), std::vector<std::string>{"c"}) << "nothing set aside is left";
}

// A folder made again after its removal is another folder: the name FUSE gave a file hidden in the
// removed one is, in the new one, a program's own name, while the hidden file is still held.
TEST_F(NamesTest, AFoldersHiddenNamesGoWithIt) {
  int fd = -1;
  std::string hidden;
  ASSERT_NO_FATAL_FAILURE(open_and_unlink_a_x(fd, hidden));
  ASSERT_EQ(rmdir(at("a").c_str()), 0) << strerror(errno);
  ASSERT_EQ(mkdir(at("a").c_str(), 0755), 0);
  const std::string own = at("a/" + hidden);
  ASSERT_EQ(sh("echo \"program's own file\" > " + quoted(own)).code, 0);
  EXPECT_EQ(core_listing(fs_, "/a"), std::vector<std::string>{hidden});
  EXPECT_EQ(sh("cat " + quoted(own)).out, "program's own file\n");
  EXPECT_EQ(unlink(own.c_str()), 0) << strerror(errno);
  EXPECT_EQ(held_data(fd), "data of a/x\n");
  close(fd);
}

// The facility may open a hidden file by its hidden name after the file's last close, so the name
// keeps the file, whether a program unlinked it or a rename replaced it and whether or not an open
// still has it, until the name goes; then nothing of the file is left.
TEST_F(HandlersTest, AHiddenNameKeepsItsFileUntilTheNameGoes) {
  const FspFileSystemInterface& h = host_interface();
  FspFileSystem* fs = &file_system_;
  const char* hidden = "/d/.fuse_hidden0000000a00000001";
  struct Case {
    const char* how;
    std::function<void()> hide;
    std::vector<std::string> left;  // in /d afterwards
  };
  const Case cases[] = {
      {"unlinked", [&] { EXPECT_EQ(h.HideOpenFile(fs, "/d/f", hidden), STATUS_SUCCESS); }, {"new"}},
      {"replaced by a rename",
       [&] {
         EXPECT_EQ(h.HideRenameTarget(fs, "/d/f", hidden), STATUS_SUCCESS);
         void* source = nullptr;
         FspFileInfo info;
         ASSERT_EQ(h.Open(fs, "/d/new", 0, DELETE, &source, &info), STATUS_SUCCESS);
         EXPECT_EQ(h.Rename(fs, source, "/d/f", true), STATUS_SUCCESS);
         h.Cleanup(fs, source, 0);
         h.Close(fs, source);
       },
       {"f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(kx_fs_mkdir(fs_, "/d", nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, "/d/f", "old data"));
    ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, "/d/new", "new"));
    ASSERT_NO_FATAL_FAILURE(c.hide());
    for (int open = 0; open < 2; ++open) {  // the close of an open by the name leaves the file
      FspFileInfo info;
      ASSERT_EQ(h.GetFileInfoByName(fs, hidden, &info), STATUS_SUCCESS);
      EXPECT_EQ(info.FileSize, 8u);
      void* context = nullptr;
      ASSERT_EQ(h.Open(fs, hidden, 0, FILE_READ_DATA, &context, &info), STATUS_SUCCESS);
      char data[16] = {};
      uint32_t done = 0;
      EXPECT_EQ(h.Read(fs, context, data, 0, sizeof data, &done), STATUS_SUCCESS);
      EXPECT_EQ(std::string(data, done), "old data");
      h.Cleanup(fs, context, 0);
      h.Close(fs, context);
    }
    EXPECT_EQ(h.DeleteFileByName(fs, hidden), STATUS_SUCCESS);
    FspFileInfo info;
    EXPECT_EQ(h.GetFileInfoByName(fs, hidden, &info), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(core_listing(fs_, "/d"), c.left);
    EXPECT_EQ(core_listing(fs_, "/"), std::vector<std::string>{"d"}) << "nothing set aside is left";
    for (const std::string& name : c.left) EXPECT_EQ(kx_fs_unlink(fs_, ("/d/" + name).c_str(), nullptr), 0);
    ASSERT_EQ(kx_fs_rmdir(fs_, "/d", nullptr), 0);
  }
}

// Nothing can be made in the folder through the file system's calls, as the window makes its files;
// a file that got there otherwise (an earlier build let the window write there) survives every
// mount, while what the mount set aside and a crash left goes.
TEST_F(NamesTest, TheFolderOfFilesRemovedWhileOpenHoldsOnlyWhatTheMountPutThere) {
  const std::string folder = KX_FS_SET_ASIDE_FOLDER;
  const std::string theirs = folder + "/users-own-data";
  uint64_t handle = 0;
  EXPECT_EQ(kx_fs_mkdir(fs_, folder.c_str(), nullptr), -22);
  EXPECT_EQ(kx_fs_open(fs_, theirs.c_str(), KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle), -22);

  // A crash left a file set aside (made here by setting aside a file nothing holds), next to one of
  // the user's written there before the folder was closed to the window.
  ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, "/gone", "data of a removed file"));
  char kept[64];
  ASSERT_EQ(kx_fs_set_aside(fs_, "/gone", kept, sizeof kept), 0) << kx_last_error_message();
  kx::kxfs::Volume& volume = *fs_->volume;
  const uint64_t id = volume.open(theirs, KX_FS_O_WRITE | KX_FS_O_CREATE).value();
  const std::string data = "users-own-data";
  ASSERT_TRUE(volume.write(id, 0, kx::ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size())).ok());
  ASSERT_TRUE(volume.close(id).ok());

  ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, "/x", "x"));
  EXPECT_EQ(kx_fs_rename(fs_, "/x", (folder + "/x").c_str(), nullptr), -22);
  EXPECT_EQ(kx_fs_rename(fs_, theirs.c_str(), "/out", nullptr), -22);
  // The folder's short alias (its long name begins with a dot) is the folder too.
  EXPECT_EQ(kx_fs_open(fs_, "/~1.LUM/alias", KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle), -22);

  remount();
  EXPECT_EQ(sh("ls -A " + quoted(mount_dir())).out, "x\n") << "the mount does not show the folder";
  EXPECT_EQ(core_listing(fs_, folder), std::vector<std::string>{"users-own-data"});
  // A file removed while open goes at the unmount, the user's stays.
  const int fd = open(at("x").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(at("x").c_str()), 0);
  EXPECT_EQ(core_listing(fs_, folder).size(), 2u);
  reopen();
  close(fd);
  EXPECT_EQ(core_listing(fs_, folder), std::vector<std::string>{"users-own-data"});
  EXPECT_EQ(core_listing(fs_, "/"), std::vector<std::string>{".lumetrax-unlinked"});
  char read_back[32] = {};
  size_t done = 0;
  ASSERT_EQ(kx_fs_open(fs_, theirs.c_str(), KX_FS_O_READ, nullptr, &handle), 0);
  EXPECT_EQ(kx_fs_read(fs_, handle, 0, read_back, sizeof read_back, nullptr, &done), 0);
  EXPECT_EQ(std::string(read_back, done), data);
  EXPECT_EQ(kx_fs_release(fs_, handle), 0);
}

// A renamed file shows the same number in stat and in a listing, and a new file made at the old
// name, which takes the old entry's place, shows another: two live files never share one.
TEST_F(NamesTest, ARenamedFileShowsItsNewNumberAtOnce) {
  const std::string in_mount = "cd " + quoted(mount_dir()) + " && ";
  for (int round = 0; round < 5; ++round) {
    const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
    ASSERT_EQ(sh(in_mount + "echo 1 > " + a + " && stat -c %i " + a + " > /dev/null && mv " + a + " " + b).code, 0);
    const std::string moved = sh(in_mount + "stat -c %i " + b).out;
    const std::string listed = sh(in_mount + "ls -i | awk '$2 == \"" + b + "\" {print $1}'").out;
    EXPECT_EQ(moved, listed) << "round " << round;
    ASSERT_EQ(sh(in_mount + "echo 2 > " + a).code, 0);
    EXPECT_NE(sh(in_mount + "stat -c %i " + a).out, moved) << "round " << round;
  }
}

}  // namespace
}  // namespace kxwin::testing
