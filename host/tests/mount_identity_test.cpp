// What programs tell files apart by: times as FAT keeps them, carried from the first answer on by a
// new file and by a size change, and a file's number, which stays while it keeps its name, also
// when the kernel forgets it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mount_fixture.h"
#include "testing/local_time.h"

namespace kxwin::testing {
namespace {

using IdentityTest = MountTest;

// Local times, worked out before any mount runs: the C library keeps the time zone in state of its
// own, which the dispatcher threads read too, under a lock that ThreadSanitizer does not see.
const time_t kFirstFatSecond = kx::testing::local_unix_time(1980, 1, 1, 0, 0, 0);
const time_t kEvenSecond = kx::testing::local_unix_time(2021, 6, 15, 13, 45, 30);
const time_t kIn1975 = kx::testing::local_unix_time(1975, 6, 1, 12, 0, 0);

std::string number_of(const std::string& path) { return sh("stat -c %i " + quoted(path)).out; }

// The number a folder's listing gives the name: `ls -i` reads it from the folder's entries.
std::string listed_number(const std::string& dir, const std::string& name) {
  return sh("ls -i " + quoted(dir) + " | awk '$2 == \"" + name + "\" {print $1}'").out;
}

void drop_kernel_caches() { ASSERT_EQ(sh("sync && echo 2 > /proc/sys/vm/drop_caches").code, 0); }

TEST_F(IdentityTest, ANewFileHasItsTimeFromTheFirstAnswer) {
  const time_t before = time(nullptr);
  const int fd = open(at("new.txt").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  struct stat closed{};
  ASSERT_EQ(stat(at("new.txt").c_str(), &closed), 0);
  // FAT keeps local time in 2-second steps.
  for (const struct stat& s : {st, closed}) {
    for (const time_t t : {s.st_mtime, s.st_ctime, s.st_atime}) {
      EXPECT_GE(t, before - 2);
      EXPECT_LE(t, time(nullptr) + 2);
    }
  }
}

enum class SizeChange { Truncate, FtruncateWhileOpen, FtruncateThenClose };

// Changes the file's size the way given and says what stat, and fstat while it is open, show
// right after.
std::vector<struct stat> change_size(SizeChange way, const std::string& path, off_t size) {
  std::vector<struct stat> seen;
  struct stat st{};
  if (way == SizeChange::Truncate) {
    EXPECT_EQ(truncate(path.c_str(), size), 0) << strerror(errno);
  } else {
    const int fd = open(path.c_str(), O_RDWR);
    EXPECT_EQ(ftruncate(fd, size), 0) << strerror(errno);
    if (way == SizeChange::FtruncateWhileOpen) {
      EXPECT_EQ(fstat(fd, &st), 0);
      seen.push_back(st);
    }
    close(fd);
  }
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  seen.push_back(st);
  return seen;
}

// The kernel keeps the answer to a size change as the file's attributes for a while, so that answer
// carries the change's time: also while the file stays open, and also when no cluster is freed.
TEST_F(IdentityTest, ASizeChangeIsAnsweredWithItsTime) {
  struct Change {
    const char* what;
    off_t size;  // from 10,000 bytes
  };
  const Change changes[] = {{"grow", 20000}, {"cut within the last cluster", 9999}, {"cut clusters away", 100}};
  const std::pair<SizeChange, const char*> ways[] = {{SizeChange::Truncate, "truncate"},
                                                     {SizeChange::FtruncateWhileOpen, "ftruncate, file open"},
                                                     {SizeChange::FtruncateThenClose, "ftruncate and close"}};
  const std::string path = at("sized.bin");
  for (const Change& change : changes) {
    for (const auto& [way, way_name] : ways) {
      SCOPED_TRACE(std::string(change.what) + " by " + way_name);
      ASSERT_EQ(sh("head -c 10000 /dev/zero > " + quoted(path)).code, 0);
      const struct timespec long_ago[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0) << strerror(errno);
      const time_t before = time(nullptr);
      for (const struct stat& st : change_size(way, path, change.size)) {
        EXPECT_EQ(st.st_size, change.size);
        // FAT keeps local time in 2-second steps.
        EXPECT_GE(st.st_mtime, before - 2);
        EXPECT_GE(st.st_ctime, before - 2);
      }
    }
  }
}

// An open that truncates an existing file stamps it, also when it was empty already, as POSIX asks
// and build tools rely on (`: > stamp`).
TEST_F(IdentityTest, AnOpenThatTruncatesStampsTheFileAlsoWhenItWasEmpty) {
  const std::string path = at("stamp");
  for (const char* content : {"", "some bytes"}) {
    SCOPED_TRACE(std::string("the file held \"") + content + "\"");
    ASSERT_EQ(sh("printf '" + std::string(content) + "' > " + quoted(path)).code, 0);
    const struct timespec long_ago[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0) << strerror(errno);
    const time_t before = time(nullptr);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    struct stat open_st{}, closed_st{};
    ASSERT_EQ(fstat(fd, &open_st), 0);
    close(fd);
    ASSERT_EQ(stat(path.c_str(), &closed_st), 0);
    for (const struct stat& st : {open_st, closed_st}) {
      EXPECT_EQ(st.st_size, 0);
      EXPECT_GE(st.st_mtime, before - 2);  // FAT keeps local time in 2-second steps
    }
  }
}

// Another program renames an empty file away between a program's open of it and the cut that its
// O_TRUNC asks for: the open stands, though the name it would stamp is gone.
TEST_F(HandlersTest, AnOverwriteOfAnEmptyFileWhoseNameWasRenamedAwayStands) {
  uint64_t handle = 0;
  ASSERT_EQ(kx_fs_open(fs_, "/empty", KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle), 0);
  ASSERT_EQ(kx_fs_release(fs_, handle), 0);
  const FspFileSystemInterface& h = host_interface();
  void* context = nullptr;
  FspFileInfo info;
  ASSERT_EQ(h.Open(&file_system_, "/empty", 0, FILE_WRITE_DATA, &context, &info), STATUS_SUCCESS);
  ASSERT_EQ(kx_fs_rename(fs_, "/empty", "/moved", nullptr), 0);
  EXPECT_EQ(h.Overwrite(&file_system_, context, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.FileSize, 0u);
  h.Cleanup(&file_system_, context, 0);
  h.Close(&file_system_, context);
}

// FAT's times as programs see them: 2-second steps without fractions, nothing before 1980, and a
// change time that is the modification time, which a chmod leaves alone.
TEST_F(IdentityTest, TimesReadBackAsFatKeepsThem) {
  const time_t first = kFirstFatSecond, even = kEvenSecond;
  struct Case {
    struct timespec set;
    time_t read_back;
  } cases[] = {
      {{even + 1, 700000000}, even},
      {{even, 500000000}, even},
      {{kIn1975, 0}, first},
      {{-86400, 0}, first},  // before 1970
  };
  const std::string path = at("t.txt");
  ASSERT_EQ(sh("echo x > " + quoted(path)).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.tv_sec);
    const struct timespec times[2] = {c.set, c.set};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << strerror(errno);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.read_back);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_ctim.tv_sec, c.read_back);
  }
  for (const mode_t mode : {0444, 0644}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_EQ(st.st_ctime, first);
  }
  // The root has no entry to stamp: it shows the first time FAT keeps, as "." of its listing does.
  struct stat root{};
  ASSERT_EQ(stat(mount_dir().c_str(), &root), 0);
  EXPECT_EQ(root.st_mtime, first);
  EXPECT_EQ(sh("stat -c %Y " + quoted(mount_dir() + "/.") + " && ls -a --full-time " + quoted(mount_dir()) +
               " | awk '$NF == \".\" {print $6}'").out,
            std::to_string(first) + "\n1980-01-01\n");
}

TEST_F(IdentityTest, FileNumbersStayWhileTheNamesStayAlsoWhenTheKernelForgetsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping the kernel's caches needs root";
  ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && mkdir -p docs/old && echo a > a.txt && echo b > docs/b.txt && "
               "echo c > docs/old/c.txt")
                .code,
            0);
  struct Name {
    const char* dir;
    const char* name;
    std::string number;
  };
  std::vector<Name> names = {{"", "a.txt", {}}, {"", "docs", {}}, {"docs", "b.txt", {}}, {"docs", "old", {}},
                             {"docs/old", "c.txt", {}}};
  std::set<std::string> distinct;
  for (Name& n : names) {
    n.number = number_of(at(std::string(n.dir) + "/" + n.name));
    EXPECT_EQ(listed_number(at(n.dir), n.name), n.number) << n.name;
    distinct.insert(n.number);
  }
  EXPECT_EQ(distinct.size(), names.size());

  drop_kernel_caches();
  for (const Name& n : names) EXPECT_EQ(number_of(at(std::string(n.dir) + "/" + n.name)), n.number) << n.name;

  // A renamed folder takes its contents along with their numbers.
  ASSERT_EQ(sh("mv " + quoted(at("docs/old")) + " " + quoted(at("docs/new"))).code, 0);
  drop_kernel_caches();
  EXPECT_EQ(number_of(at("docs/b.txt")), names[2].number);
  EXPECT_EQ(number_of(at("docs/new/c.txt")), names[4].number);
  EXPECT_EQ(listed_number(at("docs/new"), "c.txt"), names[4].number);
}

}  // namespace
}  // namespace kxwin::testing
