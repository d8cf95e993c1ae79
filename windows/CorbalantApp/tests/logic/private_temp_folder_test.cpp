#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "logic/browser/private_temp_folder.h"
#include "logic/browser/vault_browser.h"
#include "logic/vault_on_disk.h"

namespace CorbalantApp {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempFolder, OnlyTheUserMayEnterAndRemovalTakesEveryCopy) {
  kx::testing::TempDir base;
  std::string made;
  {
    PrivateTempFolder folder(base.path());
    EXPECT_EQ(folder.path(), "");
    ASSERT_TRUE(folder.Ensure());
    made = folder.path();
    EXPECT_EQ(fs::path(made).parent_path(), base.path());
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(folder.Ensure());
    EXPECT_EQ(folder.path(), made);  // one folder per owner until it is removed

    // A vault file opened with the default program is exported here.
    testing::VaultOnDisk vault;
    std::ofstream(base.file("secret.txt")) << "plaintext";
    ASSERT_EQ(ImportHostFile(vault.fs(), base.file("secret.txt"), "/secret.txt"), 0);
    ASSERT_EQ(ExportVaultPath(vault.fs(), "/secret.txt", folder.path()), 0);
    EXPECT_TRUE(fs::exists(made + "/secret.txt"));

    // The vault locks: the window drops the folder with the copy.
    EXPECT_TRUE(folder.Remove());
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(folder.path(), "");
    ASSERT_TRUE(folder.Ensure());
    EXPECT_NE(folder.path(), "");
    made = folder.path();
    std::ofstream(made + "/copy.bin") << "x";
  }
  // The program ends: the owner's destruction removes what is left.
  EXPECT_FALSE(fs::exists(made));
}

// The folder went (a cleaner of temporary files) and its name now leads elsewhere: no copy goes
// there, and the next open gets a new folder of its own.
TEST(PrivateTempFolder, AFolderSomethingElseNowStandsInIsRefusedAndForgotten) {
  kx::testing::TempDir base;
  PrivateTempFolder folder(base.path());
  ASSERT_TRUE(folder.Ensure());
  const std::string made = folder.path();
  ASSERT_TRUE(fs::remove(made));
  fs::create_directory(base.file("theirs"));
  fs::create_directory_symlink(base.file("theirs"), made);
  std::string problem;
  EXPECT_FALSE(folder.Ensure(&problem));
  EXPECT_EQ(problem, made + " 是符号链接");
  EXPECT_EQ(folder.path(), "");
  ASSERT_TRUE(folder.Ensure(&problem)) << problem;
  EXPECT_NE(folder.path(), made);
  EXPECT_TRUE(fs::is_symlink(made));
  EXPECT_TRUE(fs::is_empty(base.file("theirs")));

  // One of the user's own that lost its privacy is made private again.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_TRUE(folder.Ensure());
  struct stat st {};
  ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateTempFolder, StartUpRemovesTheFoldersOfProgramsThatAreGone) {
  kx::testing::TempDir base;
  // A child that has been reaped: its id names no running process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = base.file("lumetrax-open-" + std::to_string(child) + "-abc123");
  fs::create_directories(gone + "/inner");
  std::ofstream(gone + "/inner/copy.txt") << "plaintext";
  const std::string unrelated = base.file("lumetrax-opener");
  fs::create_directory(unrelated);
  PrivateTempFolder running(base.path());
  ASSERT_TRUE(running.Ensure());

  PrivateTempFolder::RemoveAbandoned(base.path());
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(running.path()));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST(PrivateTempFolder, AFolderThatCannotBeMadeIsReported) {
  PrivateTempFolder folder("/nonexistent/lumetrax");
  EXPECT_FALSE(folder.Ensure());
  EXPECT_EQ(folder.path(), "");
}

}  // namespace
}  // namespace CorbalantApp
