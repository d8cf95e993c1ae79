// What programs tell files apart by: a new file carries its time from the first answer on, and a
// file's number stays while it keeps its name, also when the kernel forgets it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using IdentityTest = MountTest;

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
