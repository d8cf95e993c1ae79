// Files programs hold while their names go: the folder the mount keeps them in is out of every
// program's reach, it is there from the mount's start (so a root with no room left still lets a
// held file be removed or replaced), and a held file keeps its number while another file takes
// its name. A root full before the mount has no room for the folder: a held file then lives on
// without an entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using HeldFilesTest = MountTest;

void write_file(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(close(fd), 0);
}

std::string read_fd(int fd) {
  char buffer[256];
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  return n < 0 ? "<" + std::string(strerror(errno)) + ">" : std::string(buffer, static_cast<size_t>(n));
}

// The folder's long name in two cases, and the short alias the volume gives it.
TEST_F(HeldFilesTest, TheFolderOfSetAsideFilesAnswersToNoneOfItsNames) {
  ASSERT_NO_FATAL_FAILURE(write_file(at("held"), "held data"));
  const int fd = open(at("held").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(at("held").c_str()), 0);
  kx_fs_stat folder{}, alias{};
  ASSERT_EQ(kx_fs_getattr(fs_, KX_FS_SET_ASIDE_FOLDER, nullptr, &folder), 0) << "the mount keeps the folder";
  ASSERT_EQ(kx_fs_getattr(fs_, "/~1.LUM", nullptr, &alias), 0) << "the alias the test asks for is the folder's";
  EXPECT_EQ(alias.is_dir, 1);
  EXPECT_EQ(core_listing(fs_, KX_FS_SET_ASIDE_FOLDER).size(), 1u);

  for (const std::string name : {".lumetrax-unlinked", ".LUMETRAX-UNLINKED", "~1.LUM", "~1.lum"}) {
    struct stat st{};
    errno = 0;
    EXPECT_EQ(stat(at(name).c_str(), &st), -1) << name;
    EXPECT_EQ(errno, ENOENT) << name;
    EXPECT_NE(sh("ls -A " + quoted(at(name))).code, 0) << name;
    EXPECT_EQ(open(at(name + "/x").c_str(), O_WRONLY | O_CREAT, 0644), -1) << name;
    EXPECT_EQ(mkdir(at(name).c_str(), 0755), -1) << name;
  }
  EXPECT_EQ(sh("ls -A " + quoted(mount_dir())).out, "") << "the root shows no folder";
  EXPECT_EQ(read_fd(fd), "held data");
  ASSERT_EQ(close(fd), 0);
}

// A program holds `live` while another saves it as editors do, three times (as `tail -F` watches
// a file): each held descriptor keeps its file's number, and the name shows one no existing file
// has.
TEST_F(HeldFilesTest, AHeldFileKeepsItsNumberWhileASaveGivesTheNameAnother) {
  ASSERT_NO_FATAL_FAILURE(write_file(at("other"), "o"));
  ASSERT_NO_FATAL_FAILURE(write_file(at("live"), "version 0"));
  std::vector<int> held;
  std::vector<ino_t> held_numbers;
  for (int save = 1; save <= 3; ++save) {
    const int fd = open(at("live").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    struct stat before{};
    ASSERT_EQ(fstat(fd, &before), 0);
    held_numbers.push_back(before.st_ino);
    const std::string version = "version " + std::to_string(save);
    ASSERT_NO_FATAL_FAILURE(write_file(at("live.tmp"), version));
    ASSERT_EQ(rename(at("live.tmp").c_str(), at("live").c_str()), 0);

    struct stat named{}, other{};
    ASSERT_EQ(stat(at("live").c_str(), &named), 0);
    ASSERT_EQ(stat(at("other").c_str(), &other), 0);
    std::set<ino_t> numbers = {other.st_ino};
    for (size_t i = 0; i < held.size(); ++i) {
      struct stat now{};
      ASSERT_EQ(fstat(held[i], &now), 0);
      EXPECT_EQ(now.st_ino, held_numbers[i]) << "save " << save << ", descriptor " << i;
      EXPECT_TRUE(numbers.insert(now.st_ino).second) << "save " << save << ", descriptor " << i;
      EXPECT_EQ(read_fd(held[i]), "version " + std::to_string(i)) << "save " << save;
    }
    EXPECT_TRUE(numbers.insert(named.st_ino).second) << "save " << save << ": the name's number is another file's";
  }
  for (const int fd : held) EXPECT_EQ(close(fd), 0);
}

// An O_PATH descriptor names the file it was taken on. After a rename replaced that file (held
// meanwhile by an open, so it is hidden, not removed), a stat through the descriptor that asks the
// mount shows the old file or none, never the file that took its name.
TEST_F(HeldFilesTest, AStatThroughAnOPathDescriptorNeverShowsTheFileThatReplacedItsFile) {
  ASSERT_NO_FATAL_FAILURE(write_file(at("live"), "old"));
  const int held = open(at("live").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const int path_fd = open(at("live").c_str(), O_PATH);
  ASSERT_GE(path_fd, 0);
  struct statx old_file{};
  ASSERT_EQ(statx(path_fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &old_file), 0);
  ASSERT_NO_FATAL_FAILURE(write_file(at("live.tmp"), "the new file, longer"));
  ASSERT_EQ(rename(at("live.tmp").c_str(), at("live").c_str()), 0);
  struct stat new_file{};
  ASSERT_EQ(stat(at("live").c_str(), &new_file), 0);

  const auto check = [&](const char* when) {
    struct statx through{};
    if (statx(path_fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &through) != 0) return;
    EXPECT_NE(through.stx_ino, new_file.st_ino) << when;
    EXPECT_EQ(through.stx_ino, old_file.stx_ino) << when;
    EXPECT_EQ(through.stx_size, old_file.stx_size) << when;
  };
  check("while another descriptor holds the file");
  EXPECT_EQ(read_fd(held), "old");
  ASSERT_EQ(close(held), 0);
  await_releases();
  check("after the last open closed");
  ASSERT_EQ(close(path_fd), 0);
}

// A vault of 0.1 GiB: FAT16, whose root has room for 512 entries and no more.
class FullRootTest : public MountTest {
 protected:
  FullRootTest() : MountTest(100u << 20) {}

  // A name of 106 characters takes ten of the root's entries.
  static std::string long_name(int i) {
    const std::string head = "file-" + std::to_string(i) + "-";
    return head + std::string(106 - head.size(), 'n');
  }
  kx_fs_volume_info space() {
    kx_fs_volume_info info{};
    EXPECT_EQ(kx_fs_statfs(fs_, &info), 0);
    return info;
  }
};

// Removing a held file and renaming over one work though the root has no room left, and leave the
// rest of the vault as it was; the space of both comes back once they are closed.
TEST_F(FullRootTest, AHeldFileIsRemovedAndReplacedWhileTheRootHasNoRoomLeft) {
  ASSERT_EQ(space().fat_bits, 16u);
  ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(write_file(at("d/new"), "the new file"));
  std::vector<std::string> names = {"d"};
  for (int i = 0;; ++i) {
    const int fd = open(at(long_name(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << i;
      break;
    }
    ASSERT_EQ(write(fd, "x", 1), 1);
    ASSERT_EQ(close(fd), 0);
    names.push_back(long_name(i));
  }
  ASSERT_GE(names.size(), 50u) << "the root is full";
  const std::string removed = long_name(0), replaced = long_name(1);
  const uint64_t free_before = space().free_bytes;

  const int removed_fd = open(at(removed).c_str(), O_RDONLY);
  const int replaced_fd = open(at(replaced).c_str(), O_RDONLY);
  ASSERT_GE(removed_fd, 0);
  ASSERT_GE(replaced_fd, 0);
  EXPECT_EQ(unlink(at(removed).c_str()), 0) << strerror(errno);
  EXPECT_EQ(rename(at("d/new").c_str(), at(replaced).c_str()), 0) << strerror(errno);
  EXPECT_EQ(read_fd(removed_fd), "x");
  EXPECT_EQ(read_fd(replaced_fd), "x");
  names.erase(names.begin() + 1);
  const std::set<std::string> kept(names.begin(), names.end());
  std::set<std::string> listed;
  for (const std::string& name : core_listing(fs_, "/"))
    if (name != KX_FS_SET_ASIDE_FOLDER + 1) listed.insert(name);
  EXPECT_EQ(listed, kept);
  EXPECT_EQ(core_listing(fs_, "/d"), std::vector<std::string>{});
  ASSERT_EQ(close(removed_fd), 0);
  ASSERT_EQ(close(replaced_fd), 0);

  reopen();
  const std::vector<std::string> after = core_listing(fs_, "/");
  EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), kept) << "nothing is left set aside";
  EXPECT_EQ(space().free_bytes, free_before + 2 * space().cluster_bytes) << "the two files' space is back";
  EXPECT_EQ(sh("cat " + quoted(at(replaced))).out, "the new file");
}

// A root full before the mount leaves no room for the folder: a held file then loses its entry and
// lives on for its holders, and nothing else of the vault changes.
TEST_F(FullRootTest, AHeldFileIsRemovedAndReplacedWhenTheRootWasFullBeforeTheMount) {
  ASSERT_EQ(space().fat_bits, 16u);
  ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(write_file(at("d/held"), "held"));
  ASSERT_NO_FATAL_FAILURE(write_file(at("d/replaced"), "old"));
  ASSERT_NO_FATAL_FAILURE(write_file(at("d/new"), "the new file"));
  unmount();
  // Long names first, as the vault had them; then short ones take the last entries.
  for (const bool long_names : {true, false}) {
    for (int i = 0;; ++i) {
      const std::string name = "/" + (long_names ? long_name(i) : "F" + std::to_string(i));
      uint64_t handle = 0;
      if (kx_fs_open(fs_, name.c_str(), KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle) != 0) break;
      size_t done = 0;
      ASSERT_EQ(kx_fs_write(fs_, handle, 0, "x", 1, nullptr, &done), 0);
      ASSERT_EQ(kx_fs_release(fs_, handle), 0);
    }
  }
  ASSERT_NE(kx_fs_mkdir(fs_, "/X", nullptr), 0) << "the root is full";
  mount();
  const std::vector<std::string> root = core_listing(fs_, "/");
  ASSERT_GE(root.size(), 50u);
  ASSERT_EQ(std::find(root.begin(), root.end(), KX_FS_SET_ASIDE_FOLDER + 1), root.end()) << "the folder found room";
  const uint64_t free_before = space().free_bytes;

  const int held_fd = open(at("d/held").c_str(), O_RDWR);
  const int replaced_fd = open(at("d/replaced").c_str(), O_RDONLY);
  ASSERT_GE(held_fd, 0);
  ASSERT_GE(replaced_fd, 0);
  EXPECT_EQ(unlink(at("d/held").c_str()), 0) << strerror(errno);
  EXPECT_EQ(rename(at("d/new").c_str(), at("d/replaced").c_str()), 0) << strerror(errno);
  EXPECT_EQ(read_fd(held_fd), "held");
  EXPECT_EQ(pwrite(held_fd, " and more", 9, 4), 9) << strerror(errno);
  EXPECT_EQ(read_fd(held_fd), "held and more");
  EXPECT_EQ(read_fd(replaced_fd), "old");
  struct stat st{};
  EXPECT_EQ(fstat(held_fd, &st), 0) << strerror(errno);
  EXPECT_EQ(st.st_size, 13);
  EXPECT_EQ(core_listing(fs_, "/d"), std::vector<std::string>{"replaced"});
  EXPECT_EQ(core_listing(fs_, "/"), root) << "nothing else of the vault changes";
  EXPECT_EQ(sh("cat " + quoted(at("d/replaced"))).out, "the new file");
  ASSERT_EQ(close(held_fd), 0);
  ASSERT_EQ(close(replaced_fd), 0);
  await_releases();
  // A file kept for its holders goes once the kernel forgets it too, which it tells the mount in
  // the background after the last release: up to 5 s.
  const uint64_t free_after = free_before + 2 * space().cluster_bytes;
  for (int i = 0; i < 500 && space().free_bytes != free_after; ++i) usleep(10000);
  EXPECT_EQ(space().free_bytes, free_after) << "the two files' space is back";

  reopen();
  EXPECT_EQ(core_listing(fs_, "/"), root);
  EXPECT_EQ(core_listing(fs_, "/d"), std::vector<std::string>{"replaced"});
  EXPECT_EQ(space().free_bytes, free_before + 2 * space().cluster_bytes);
}

}  // namespace
}  // namespace kxwin::testing
