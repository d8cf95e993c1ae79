// A name spelt in two ways is one file: once a change made through one spelling returned, a program
// that opens or stats the other spelling sees the file as it is, although the kernel held an entry
// and attributes for that spelling from before the change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using SpellingsTest = MountTest;

std::string read_all(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "open failed: " + std::string(strerror(errno));
  std::string data;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  close(fd);
  return n < 0 ? "read failed: " + std::string(strerror(errno)) : data;
}

// "d.txt" holds 5 bytes and the kernel holds "D.TXT" for it; then another program removes the file
// or renames it away through "d.txt": a create of "D.TXT" makes a new file.
TEST_F(SpellingsTest, ACreateOfAnotherSpellingOfAGoneNameMakesTheFile) {
  const struct {
    const char* how;
    const char* command;
  } gone[] = {{"removed", "rm d.txt"}, {"renamed away", "mv d.txt e.txt && rm e.txt"}};
  for (const auto& step : gone) {
    SCOPED_TRACE(step.how);
    ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && printf 12345 > d.txt").code, 0);
    struct stat st{};
    ASSERT_EQ(stat(at("D.TXT").c_str(), &st), 0);
    ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && " + step.command).code, 0);
    EXPECT_NE(stat(at("D.TXT").c_str(), &st), 0) << "the file is gone under every spelling";
    const int fd = open(at("D.TXT").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) close(fd);
    EXPECT_EQ(sh("ls " + quoted(mount_dir())).out, "D.TXT\n");
    ASSERT_EQ(sh("rm -f " + quoted(at("D.TXT"))).code, 0);
  }
}

// "d.txt" holds 5 bytes and the kernel holds "D.TXT" for it; another program changes it through
// "d.txt": a fresh open of "D.TXT" reads the file whole.
TEST_F(SpellingsTest, AFreshOpenOfAnotherSpellingReadsTheChangedFileWhole) {
  const std::string tail(5000, 't');
  const struct {
    const char* how;
    std::string command;
    std::string after;
  } changes[] = {
      {"appended to", "printf %s " + tail + " >> d.txt", "12345" + tail},
      {"replaced by a longer file", "printf %s " + tail + " > d.tmp && mv d.tmp d.txt", tail},
      {"cut short", "truncate -s 2 d.txt", "12"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.how);
    ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && printf 12345 > d.txt").code, 0);
    struct stat st{};
    ASSERT_EQ(stat(at("D.TXT").c_str(), &st), 0);
    ASSERT_EQ(read_all(at("D.TXT")), "12345");
    ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && " + change.command).code, 0);
    const std::string read = read_all(at("D.TXT"));
    EXPECT_EQ(read.size(), change.after.size()) << read.substr(0, 40);
    EXPECT_TRUE(read == change.after);
    ASSERT_EQ(stat(at("D.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(change.after.size()));
  }
}

}  // namespace
}  // namespace kxwin::testing
