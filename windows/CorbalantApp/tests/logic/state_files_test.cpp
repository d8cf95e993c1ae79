/*
 * Exercises the state-file helpers against a private folder from the AppEnv fixture, whose Temp()
 * builds paths under root_. WriteFileBytes writes a temporary and renames it into place. Tests
 * check it replaces the whole file at mode 0600, reports failures by their system message, and
 * leaves no temporary or damaged target behind. ReadRegularFile accepts only regular files within
 * kLargestStateFile and names whatever else it meets. MoveToFreeName moves aside whatever stands
 * at a path, and MakePrivateFolder tightens or refuses folders. Limits and permissions that root
 * would bypass are tested in a forked or unprivileged child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "logic/state_files.h"
#include "logic/texts.h"
#include "support/app_env.h"
#include "support/unprivileged.h"

namespace CorbalantApp {
namespace {

using StateFiles = testing::AppEnv;

// Lists a folder's entry names so a test can prove no temporary or stray file was left beside the
// target.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The second write is far shorter than the first. Reading back exactly "{}" shows the file was
// replaced whole, not overwritten in place with old bytes left at its tail.
TEST_F(StateFiles, WriteReplacesTheWholeFileAndLeavesNoTemporary) {
  std::string path = Temp("state.json");
  ASSERT_TRUE(WriteFileBytes(path, std::string(10000, 'x')));
  ASSERT_TRUE(WriteFileBytes(path, std::string("{}")));
  std::vector<uint8_t> back = ReadFileBytes(path);
  EXPECT_EQ(std::string(back.begin(), back.end()), "{}");
  EXPECT_EQ(Names(root_), std::set<std::string>{"state.json"});
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StateFiles, FailedWriteKeepsTheOldFileAndCleansUp) {
  // A folder in the target's place: the rename fails after the temporary was written.
  std::string target = Temp("busy");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((target + "/keep").c_str(), 0700), 0);
  // The problem text is the system's error message for the failed rename.
  EXPECT_EQ(WriteFileBytes(target, std::string("new")).problem, "Is a directory");
  // The folder and its contents stay as they were.
  EXPECT_TRUE(std::filesystem::is_directory(target + "/keep"));
  // Only the folder remains, so the written temporary was removed after the rename failed.
  EXPECT_EQ(Names(root_), std::set<std::string>{"busy"});
  // A missing parent folder fails before anything is written.
  EXPECT_EQ(WriteFileBytes(Temp("missing/folder.json"), std::string("x")).problem, "No such file or directory");
}

// A write cut short (as on a full disk): the file size limit stops it half way, in a child so
// that the limit stays there.
TEST_F(StateFiles, WriteCutShortKeepsTheOldFile) {
  std::string path = Temp("vaults.json");
  ASSERT_TRUE(WriteFileBytes(path, std::string("[\"old\"]")));
  // The size limit is set in a forked child so it never applies to the test process itself.
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored so the over-limit write fails with an error instead of killing the child.
    // The limit is 4096 bytes, and the write is 100000. The exit code is 0 only when the reported
    // problem is "File too large".
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(WriteFileBytes(path, std::string(100000, 'n')).problem == "File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A signal death or exit code 1 both mean the cut write was not reported as that failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut write reported success";
  std::vector<uint8_t> back = ReadFileBytes(path);
  EXPECT_EQ(std::string(back.begin(), back.end()), "[\"old\"]");
  EXPECT_EQ(Names(root_), std::set<std::string>{"vaults.json"});
}

// A path with nothing at it reads as an empty byte vector, not as an error.
TEST_F(StateFiles, MissingFileReadsEmpty) { EXPECT_TRUE(ReadFileBytes(Temp("none")).empty()); }

// Whatever stands at a file's path, the read returns at once and says what it found.
TEST_F(StateFiles, ReadTakesOnlyARegularFileAndNeverBlocks) {
  ASSERT_TRUE(WriteFileBytes(Temp("plain"), std::string("{}")));
  ASSERT_TRUE(WriteFileBytes(Temp("empty"), std::string()));
  ASSERT_EQ(::mkdir(Temp("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(Temp("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("plain", Temp("link").c_str()), 0);
  // A link that points to itself must still be named as a link rather than loop.
  ASSERT_EQ(::symlink("loop", Temp("loop").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(Temp("huge"), std::string()));
  ASSERT_EQ(::truncate(Temp("huge").c_str(), kLargestStateFile + 1), 0);  // sparse: larger than any state file
  using State = FileRead::State;
  struct Case {
    const char* name;
    State state;
    std::string content_or_problem;
  } cases[] = {
      {"plain", State::Read, "{}"},
      {"empty", State::Read, ""},
      {"none", State::Missing, ""},
      {"folder", State::Unreadable, texts::kIsAFolder},
      {"fifo", State::Unreadable, texts::kNotARegularFile},
      {"/dev/zero", State::Unreadable, texts::kNotARegularFile},
      // A link is never followed, not even to a good file beside it.
      {"link", State::Unreadable, texts::kIsALink},
      {"loop", State::Unreadable, texts::kIsALink},
      {"huge", State::Unreadable, texts::kFileTooLarge},
  };
  for (const Case& c : cases) {
    // Names starting with '/' are used as given; others are placed in the test folder.
    FileRead read = ReadRegularFile(c.name[0] == '/' ? c.name : Temp(c.name));
    EXPECT_EQ(read.state, c.state) << c.name;
    // On Unreadable the bytes stay empty and the problem text is compared; otherwise the content
    // is compared.
    if (c.state == State::Unreadable) {
      EXPECT_EQ(read.problem, c.content_or_problem) << c.name;
      EXPECT_TRUE(read.bytes.empty()) << c.name;
    } else {
      EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), c.content_or_problem) << c.name;
    }
  }
}

// The file gets mode 0 and is read as an unprivileged user, because root would read it anyway.
// RunUnprivileged returns the lambda's result, which is 0 only on a Permission denied refusal.
TEST_F(StateFiles, ReadOfAFileWithoutPermissionSaysSo) {
  ASSERT_TRUE(WriteFileBytes(Temp("closed"), std::string("{}")));
  ASSERT_EQ(::chmod(Temp("closed").c_str(), 0), 0);
  const std::string path = Temp("closed");
  EXPECT_EQ(testing::RunUnprivileged(root_, [&path] {
              FileRead read = ReadRegularFile(path);
              return read.state == FileRead::State::Unreadable && read.problem == "Permission denied" ? 0 : 1;
            }),
            0);
}

// The moved name is path, suffix, "-" and the smallest free number. The first move takes -1, and
// the taken -2 forces the next move to -3. A FIFO is moved like a file and gets -4. The existing
// -2 keeps its content. With nothing left at the path, the move gives an empty newPath and the
// system message.
TEST_F(StateFiles, MoveToFreeNameTakesTheNextNumberAndReplacesNothing) {
  ASSERT_TRUE(WriteFileBytes(Temp("vaults.json"), std::string("first")));
  ASSERT_TRUE(WriteFileBytes(Temp("vaults.json.unreadable-2"), std::string("kept")));
  EXPECT_EQ(MoveToFreeName(Temp("vaults.json"), ".unreadable").newPath, Temp("vaults.json.unreadable-1"));
  ASSERT_TRUE(WriteFileBytes(Temp("vaults.json"), std::string("second")));
  EXPECT_EQ(MoveToFreeName(Temp("vaults.json"), ".unreadable").newPath, Temp("vaults.json.unreadable-3"));
  ASSERT_EQ(::mkfifo(Temp("vaults.json").c_str(), 0600), 0);
  EXPECT_EQ(MoveToFreeName(Temp("vaults.json"), ".unreadable").newPath, Temp("vaults.json.unreadable-4"));
  for (const auto& [name, content] : {std::pair{"vaults.json.unreadable-1", "first"},
                                      {"vaults.json.unreadable-2", "kept"}, {"vaults.json.unreadable-3", "second"}}) {
    std::vector<uint8_t> back = ReadFileBytes(Temp(name));
    EXPECT_EQ(std::string(back.begin(), back.end()), content) << name;
  }
  MoveResult missing = MoveToFreeName(Temp("vaults.json"), ".unreadable");
  EXPECT_TRUE(missing.newPath.empty());
  EXPECT_EQ(missing.problem, "No such file or directory");
}

// Only the part after the last '/' counts, so dots in folders are ignored and a backslash is an
// ordinary character. Only the last extension is dropped, and a name that is only ".vault" gives
// an empty stem.
TEST(StateHelpers, FileNameStem) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {{"/home/u/My.Secret.vault", "My.Secret"}, {"/home/u/.vault", ""},      {"/home/u/plain", "plain"},
               {"Work.vault", "Work"},                   {"/a.b/c", "c"},            {"/a\\b.vault", "a\\b"}};
  for (const Case& c : cases) EXPECT_EQ(FileNameStem(c.path), c.stem) << c.path;
}

// A relative path is joined to the working folder, and "." and ".." are removed from the text.
TEST(StateHelpers, AbsolutePathResolvesAgainstTheWorkingFolder) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(AbsolutePath("x/../a.vault"), cwd + "/a.vault");
  EXPECT_EQ(AbsolutePath("/srv/./v/a.vault"), "/srv/v/a.vault");
}

TEST(StateHelpers, GuidsAreUpperCaseBracedAndRandom) {
  // The pattern requires braces, upper-case hex digits, version digit 4 and a variant digit of 8,
  // 9, A or B.
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string guid = NewGuidString();
    EXPECT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  // All 100 must differ, so a repeated GUID fails the test.
  EXPECT_EQ(seen.size(), 100u);
}

TEST_F(StateFiles, DataFolderFollowsXdgDataHome) {
  // With the fixture's environment, the data folder is the fixture's own dataDir_.
  EXPECT_EQ(DataFolderPath(), dataDir_);
  const char* home = std::getenv("HOME");
  std::string oldHome = home ? home : "";
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", root_.c_str(), 1);
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to .local/share under HOME.
  EXPECT_EQ(DataFolderPath(), root_ + "/.local/share/Lumetrax");
  if (home)
    ::setenv("HOME", oldHome.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// A folder that holds secrets is the user's alone: an own one is made private, anything else is
// refused and left as it was.
TEST_F(StateFiles, PrivateFoldersAreTheUsersOwnOrRefused) {
  namespace stdfs = std::filesystem;
  // Returns the permission and special bits, or 0 when stat fails.
  const auto ModeOf = [](const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  // Missing parents are created too, and the new folder ends at 0700.
  ASSERT_TRUE(MakePrivateFolder(Temp("new/deeper")));
  EXPECT_EQ(ModeOf(Temp("new/deeper")), 0700u);
  ::mkdir(Temp("open").c_str(), 0700);
  ::chmod(Temp("open").c_str(), 0777);
  std::string problem = "unset";
  // A folder the user owns with mode 0777 is narrowed to 0700, and the problem text is cleared to
  // empty on success.
  EXPECT_TRUE(MakePrivateFolder(Temp("open"), &problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(ModeOf(Temp("open")), 0700u);

  ::mkdir(Temp("target").c_str(), 0755);
  stdfs::create_directory_symlink(Temp("target"), Temp("link"));
  std::ofstream(Temp("file")) << "x";
  // Someone else's folder: as root, one handed to nobody; otherwise one of root's.
  std::string foreign = "/usr";
  // Root owns /usr, so as root the test makes its own folder and gives it to user 65534 to have
  // one it does not own.
  if (::geteuid() == 0) {
    foreign = Temp("foreign");
    ::mkdir(foreign.c_str(), 0777);
    ::chmod(foreign.c_str(), 0777);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  // Recorded before the calls so the check below proves the refusal changed nothing.
  const mode_t foreignMode = ModeOf(foreign);
  struct Case {
    std::string path;
    std::string problem;
  } cases[] = {{Temp("link"), texts::kIsALink},
               {Temp("file"), texts::kIsAFile},
               {foreign, texts::kFolderOfAnotherUser},
               {"", texts::kFolderUnknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(MakePrivateFolder(c.path, &problem));
    EXPECT_EQ(problem, c.problem);
  }
  // The link target keeps 0755, so refusing the link did not follow it.
  EXPECT_EQ(ModeOf(Temp("target")), 0755u);
  EXPECT_EQ(ModeOf(foreign), foreignMode);
}

}  // namespace
}  // namespace CorbalantApp
