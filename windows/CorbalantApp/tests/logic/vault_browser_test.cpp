#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "logic/browser/app_caller.h"
#include "logic/browser/copy_job.h"
#include "logic/browser/vault_browser.h"
#include "logic/vault_on_disk.h"

namespace CorbalantApp {
namespace {

namespace fs = std::filesystem;

constexpr int kPolicyDenied = -9;

// Bytes that differ from block to block, so a misplaced chunk shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class VaultBrowser : public ::testing::Test {
 protected:
  kx_fs* fs() const { return vault_.fs(); }

  // Puts bytes into the vault through the browser's own import.
  void Put(const std::string& vaultPath, const std::string& bytes) {
    WriteHostFile(host_.file("put"), bytes);
    ASSERT_EQ(ImportHostFile(fs(), host_.file("put"), vaultPath), 0) << kx_last_error_message();
  }
  void MakeFolder(const std::string& vaultPath) {
    ASSERT_EQ(kx_fs_mkdir(fs(), vaultPath.c_str(), nullptr), 0) << kx_last_error_message();
  }
  std::string Get(const std::string& vaultPath) {
    std::string bytes;
    EXPECT_EQ(ReadVaultFile(fs(), vaultPath, UINT64_MAX, bytes), 0) << kx_last_error_message();
    return bytes;
  }
  std::vector<std::string> List(const std::string& folder) {
    std::vector<BrowserItem> items;
    EXPECT_EQ(ListVaultFolder(fs(), folder, items), 0) << kx_last_error_message();
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
  }
  bool Exists(const std::string& vaultPath) {
    kx_fs_stat st{};
    return kx_fs_getattr(fs(), vaultPath.c_str(), nullptr, &st) == 0;
  }
  // Export protection on with a default of deny: only a rule lets a program read.
  void RefuseEveryone() {
    ASSERT_EQ(kx_policy_set_export_protection(vault_.vault(), true), 0);
    ASSERT_EQ(kx_policy_set_default(vault_.vault(), KX_POLICY_DENY), 0);
  }

  testing::VaultOnDisk vault_;
  kx::testing::TempDir host_;
};

TEST(AppCallerRecord, NamesTheRunningProgramAndTheApplicationsSigner) {
  const kx_caller* caller = AppCaller();
  ASSERT_NE(caller, nullptr);
  EXPECT_EQ(caller, AppCaller());
  EXPECT_EQ(caller->size, 40u);
  EXPECT_EQ(caller->pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(caller->reserved, 0u);
  ASSERT_NE(caller->image_path, nullptr);
  EXPECT_EQ(std::string(caller->image_path), fs::read_symlink("/proc/self/exe").string());
  EXPECT_STREQ(caller->signer, "Lumetrax.App");
  EXPECT_EQ(caller->is_shell, 0);
}

TEST_F(VaultBrowser, ListsFoldersFirstWithTheirAttributes) {
  MakeFolder("/c");
  MakeFolder("/A");
  Put("/b.txt", "bb");
  Put("/a.txt", Pattern(5000));
  Put("/c/inner", "");
  std::vector<BrowserItem> items;
  ASSERT_EQ(ListVaultFolder(fs(), "/", items), 0);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name, "A");
  EXPECT_TRUE(items[0].isDir);
  EXPECT_EQ(items[1].name, "c");
  EXPECT_EQ(items[2].name, "a.txt");
  EXPECT_FALSE(items[2].isDir);
  EXPECT_EQ(items[2].size, 5000u);
  EXPECT_GT(items[2].mtime, 0);
  EXPECT_EQ(items[3].name, "b.txt");
  EXPECT_EQ(List("/c"), std::vector<std::string>{"inner"});

  items.push_back({"stale", false, false, 0, 0});
  EXPECT_NE(ListVaultFolder(fs(), "/missing", items), 0);
  EXPECT_TRUE(items.empty());
  EXPECT_STRNE(kx_last_error_message(), "");
}

// While a mount runs, the root holds its folder of files removed while open; the window lists the
// user's files alone.
TEST_F(VaultBrowser, TheMountsFolderOfSetAsideFilesIsNotListed) {
  ASSERT_EQ(kx_fs_prepare_set_aside(fs()), 0) << kx_last_error_message();
  Put("/a.txt", "a");
  EXPECT_EQ(List("/"), std::vector<std::string>{"a.txt"});
}

// The mark tells a change from the same vault left alone, also when both fall in the second of the
// listing; asking for it is no use of the vault.
TEST_F(VaultBrowser, ReadStopsAtTheLimit) {
  const std::string big = Pattern(3u << 20);
  Put("/big.bin", big);
  Put("/empty", "");
  std::string out = "old";
  EXPECT_EQ(ReadVaultFile(fs(), "/big.bin", 1048576, out), 0);
  EXPECT_EQ(out, big.substr(0, 1048576));
  EXPECT_EQ(ReadVaultFile(fs(), "/big.bin", 67108864, out), 0);
  EXPECT_EQ(out, big);
  EXPECT_EQ(ReadVaultFile(fs(), "/empty", 1048576, out), 0);
  EXPECT_EQ(out, "");
  out = "old";
  EXPECT_NE(ReadVaultFile(fs(), "/missing", 1048576, out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(VaultBrowser, ExportProtectionDecidesTheWindowsReadsByItsCallerRecord) {
  Put("/secret.txt", "plaintext");
  ASSERT_EQ(kx_policy_set_export_protection(vault_.vault(), true), 0);
  std::string out;
  EXPECT_EQ(ReadVaultFile(fs(), "/secret.txt", 1048576, out), 0);  // default allow
  EXPECT_EQ(out, "plaintext");

  RefuseEveryone();
  const uint64_t denials = kx_fs_policy_denials(fs());
  EXPECT_EQ(ReadVaultFile(fs(), "/secret.txt", 1048576, out), kPolicyDenied);
  EXPECT_EQ(out, "");
  EXPECT_STRNE(kx_last_error_message(), "");
  EXPECT_EQ(ExportVaultPath(fs(), "/secret.txt", host_.path()), kPolicyDenied);
  EXPECT_FALSE(fs::exists(host_.file("secret.txt")));  // refused at the open: no host file made
  EXPECT_EQ(kx_fs_policy_denials(fs()), denials + 2);

  // A rule for the signer, or for the program's path, lets the window read again.
  ASSERT_EQ(kx_policy_set_rule(vault_.vault(), "Lumetrax.App", KX_POLICY_ALLOW), 0);
  EXPECT_EQ(ReadVaultFile(fs(), "/secret.txt", 1048576, out), 0);
  ASSERT_EQ(kx_policy_remove_rule(vault_.vault(), "Lumetrax.App"), 0);
  ASSERT_EQ(kx_policy_set_rule(vault_.vault(), AppCaller()->image_path, KX_POLICY_ALLOW), 0);
  EXPECT_EQ(ExportVaultPath(fs(), "/secret.txt", host_.path()), 0);
  EXPECT_EQ(ReadHostFile(host_.file("secret.txt")), "plaintext");
}

TEST_F(VaultBrowser, DeletesAFolderWithEverythingInIt) {
  MakeFolder("/docs");
  MakeFolder("/docs/2024");
  Put("/docs/2024/a.txt", "a");
  Put("/docs/b.txt", Pattern(70000));
  Put("/keep.txt", "k");
  EXPECT_EQ(DeleteVaultPath(fs(), "/docs"), 0) << kx_last_error_message();
  EXPECT_EQ(List("/"), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(DeleteVaultPath(fs(), "/keep.txt"), 0);
  EXPECT_TRUE(List("/").empty());
  EXPECT_NE(DeleteVaultPath(fs(), "/keep.txt"), 0);
}

TEST_F(VaultBrowser, DeleteStopsAtTheFirstChildItCannotDelete) {
  MakeFolder("/d");
  Put("/d/a.txt", "a");
  Put("/d/b.txt", "b");
  ASSERT_EQ(kx_fs_set_read_only(fs(), "/d/b.txt", 1, nullptr), 0);
  const int status = DeleteVaultPath(fs(), "/d");
  EXPECT_NE(status, 0);
  EXPECT_EQ(status, kx_fs_unlink(fs(), "/d/b.txt", nullptr));  // the read-only child's own status
  EXPECT_EQ(List("/d"), std::vector<std::string>{"b.txt"});
}

TEST_F(VaultBrowser, ImportCopiesAnyLengthAndReplacesTheVaultFile) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{5} << 19) + 7}) {
    const std::string bytes = Pattern(size);
    WriteHostFile(host_.file("in"), bytes);
    EXPECT_EQ(ImportHostFile(fs(), host_.file("in"), "/file"), 0) << size;
    EXPECT_EQ(Get("/file"), bytes) << size;
  }
}

TEST_F(VaultBrowser, ImportOfAHostFileThatCannotBeOpenedLeavesTheVaultAlone) {
  Put("/keep", "old");
  EXPECT_EQ(ImportHostFile(fs(), host_.file("missing"), "/keep"), -2);
  EXPECT_EQ(Get("/keep"), "old");
}

// A copy that fails halfway costs nothing: the file of that name keeps its old bytes, the
// temporary copy beside it is gone, and the reason survives the release of the vault file.
TEST_F(VaultBrowser, AnImportThatFailsHalfwayKeepsTheOldFile) {
  // A folder opens for reading but every read of it fails.
  fs::create_directory(host_.file("folder"));
  WriteHostFile(host_.file("too big"), Pattern(8u << 20));
  WriteHostFile(host_.file("big"), Pattern(2u << 20));
  const auto stopAfterOneStep = [](uint64_t) { return false; };
  struct Case {
    const char* source;
    CopyProgress progress;
    int status;
    const char* reason;
  } cases[] = {
      {"folder", {}, -2, "cannot read "},
      {"too big", {}, -15, "write"},
      {"big", stopAfterOneStep, -24, "copy stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Put("/old", "the old bytes");
    EXPECT_EQ(ImportHostFile(fs(), host_.file(c.source), "/old", c.progress), c.status);
    EXPECT_NE(LastFailureReason().find(c.reason), std::string::npos) << LastFailureReason();
    EXPECT_EQ(Get("/old"), "the old bytes");
    EXPECT_EQ(List("/"), std::vector<std::string>{"old"});
  }
  EXPECT_EQ(ImportHostFile(fs(), host_.file("folder"), "/new"), -2);
  EXPECT_EQ(LastFailureReason(), "cannot read " + host_.file("folder") + ": Is a directory");
  EXPECT_FALSE(Exists("/new"));
}

TEST_F(VaultBrowser, AnExportThatFailsHalfwayKeepsTheOldFile) {
  Put("/big", Pattern(3u << 20));
  fs::create_directory(host_.file("out"));
  // The first step is through; then the policy refuses every read, as a change of it would.
  const auto refuseAfterOneStep = [this](uint64_t) {
    RefuseEveryone();
    return true;
  };
  const auto stopAfterOneStep = [](uint64_t) { return false; };
  // The host disk fills up after the first step: writes past 1 MiB fail.
  const auto diskFullAfterOneStep = [](uint64_t) {
    const rlimit limit{1u << 20, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  struct Case {
    const char* name;
    CopyProgress progress;
    int status;
    const char* reason;
  } cases[] = {
      {"refused", refuseAfterOneStep, kPolicyDenied, "export protection denied read of /big"},
      {"stopped", stopAfterOneStep, -24, "copy stopped"},
      {"disk full", diskFullAfterOneStep, -2, "cannot write "},
  };
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(host_.file("out/big"), "the old bytes");
    EXPECT_EQ(ExportVaultPath(fs(), "/big", host_.file("out"), c.progress), c.status);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    ASSERT_EQ(kx_policy_set_export_protection(vault_.vault(), false), 0);
    EXPECT_NE(LastFailureReason().find(c.reason), std::string::npos) << LastFailureReason();
    EXPECT_EQ(ReadHostFile(host_.file("out/big")), "the old bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(host_.file("out")), fs::directory_iterator()), 1);
  }
  ::signal(SIGXFSZ, SIG_DFL);
  ASSERT_EQ(ExportVaultPath(fs(), "/big", host_.file("out")), 0) << LastFailureReason();
  EXPECT_EQ(ReadHostFile(host_.file("out/big")), Pattern(3u << 20));
}

TEST(VaultBrowserFull, ImportIntoAFullVaultFails) {
  testing::VaultOnDisk vault(1u << 20);
  kx::testing::TempDir host;
  WriteHostFile(host.file("big"), Pattern(2u << 20));
  EXPECT_EQ(ImportHostFile(vault.fs(), host.file("big"), "/big"), -15);
  // The vault still works: the cut-short copy is gone, and a small file goes in.
  std::vector<BrowserItem> items;
  EXPECT_EQ(ListVaultFolder(vault.fs(), "/", items), 0);
  EXPECT_TRUE(items.empty());
  WriteHostFile(host.file("small"), "small");
  EXPECT_EQ(ImportHostFile(vault.fs(), host.file("small"), "/small"), 0) << LastFailureReason();
}

TEST_F(VaultBrowser, NamesWithForbiddenCharactersAreRefusedByTheVault) {
  WriteHostFile(host_.file("in"), "x");
  for (const char* name : {"/a/b", "/a\\b", "/a:b", "/a*b", "/a?b", "/a\"b", "/a<b", "/a>b", "/a|b"}) {
    EXPECT_NE(ImportHostFile(fs(), host_.file("in"), name), 0) << name;
    EXPECT_FALSE(LastFailureReason().empty()) << name;
  }
  EXPECT_TRUE(List("/").empty());
}

TEST_F(VaultBrowser, ExportsATreeMergingIntoAnExistingFolder) {
  MakeFolder("/docs");
  MakeFolder("/docs/sub");
  const std::string big = Pattern((3u << 20) + 11);
  Put("/docs/big.bin", big);
  Put("/docs/sub/note.txt", "new");
  Put("/docs/sub/empty", "");
  fs::create_directories(host_.file("out/docs/sub"));
  WriteHostFile(host_.file("out/docs/sub/note.txt"), "old and longer");
  WriteHostFile(host_.file("out/docs/mine"), "left alone");

  ASSERT_EQ(ExportVaultPath(fs(), "/docs", host_.file("out")), 0) << kx_last_error_message();
  EXPECT_EQ(ReadHostFile(host_.file("out/docs/big.bin")), big);
  EXPECT_EQ(ReadHostFile(host_.file("out/docs/sub/note.txt")), "new");
  EXPECT_EQ(ReadHostFile(host_.file("out/docs/sub/empty")), "");
  EXPECT_EQ(ReadHostFile(host_.file("out/docs/mine")), "left alone");
  EXPECT_NE(ExportVaultPath(fs(), "/missing", host_.file("out")), 0);
}

TEST_F(VaultBrowser, AnExportTargetThatCannotBeMadeIsReported) {
  MakeFolder("/tree");
  Put("/tree/a", "a");
  fs::create_directory(host_.file("out"));
  WriteHostFile(host_.file("out/tree"), "a file in the way");
  EXPECT_EQ(ExportVaultPath(fs(), "/tree", host_.file("out")), -2);
  EXPECT_EQ(LastFailureReason(), "cannot make the folder " + host_.file("out/tree") + ": Not a directory");
  EXPECT_EQ(ExportVaultPath(fs(), "/tree/a", host_.file("no such folder")), -2);
  EXPECT_EQ(LastFailureReason(), "cannot create a file in " + host_.file("no such folder") + ": No such file or directory");
}

TEST_F(VaultBrowser, ImportsAFolderTreeMergingIntoAnExistingFolder) {
  fs::create_directories(host_.file("in/docs/sub"));
  WriteHostFile(host_.file("in/docs/a.txt"), "a");
  WriteHostFile(host_.file("in/docs/sub/b.bin"), Pattern(1u << 20));
  // Neither a pipe (it would never end) nor a link to a folder (it may lead back up) is imported;
  // a link to a file is imported as the file.
  ASSERT_EQ(::mkfifo(host_.file("in/docs/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink(host_.file("in/docs"), host_.file("in/docs/loop"));
  fs::create_symlink(host_.file("in/docs/a.txt"), host_.file("in/docs/link.txt"));
  MakeFolder("/docs");
  Put("/docs/old", "kept");

  EXPECT_EQ(HostTreeBytes(host_.file("in/docs")), 2 + (1u << 20));
  size_t imported = 0;
  ASSERT_EQ(ImportHostPath(fs(), host_.file("in/docs"), "/docs", imported), 0) << kx_last_error_message();
  EXPECT_EQ(imported, 3u);
  EXPECT_EQ(List("/docs"), (std::vector<std::string>{"sub", "a.txt", "link.txt", "old"}));
  EXPECT_EQ(Get("/docs/sub/b.bin"), Pattern(1u << 20));
  EXPECT_EQ(Get("/docs/link.txt"), "a");
  EXPECT_EQ(VaultTreeBytes(fs(), "/docs"), 2 + 4 + (1u << 20));

  // A file where the folder should go stops the import.
  Put("/clash", "file");
  fs::create_directories(host_.file("clash"));
  EXPECT_NE(ImportHostPath(fs(), host_.file("clash"), "/clash", imported), 0);
}

TEST_F(VaultBrowser, AStoppedCopyFailsAndLeavesNoCutShortFile) {
  const std::string big = Pattern(2u << 20);
  WriteHostFile(host_.file("big"), big);
  // Stopped after the first step, as a lock of the vault stops a copy on the worker thread.
  const auto stopAtOnce = [](uint64_t) { return false; };
  EXPECT_EQ(ImportHostFile(fs(), host_.file("big"), "/big", stopAtOnce), -24);
  EXPECT_FALSE(Exists("/big"));
  Put("/kept", big);
  fs::create_directory(host_.file("out"));
  EXPECT_EQ(ExportVaultPath(fs(), "/kept", host_.file("out"), stopAtOnce), -24);
  EXPECT_FALSE(fs::exists(host_.file("out/kept")));

  // The job runs its work on a thread of its own and counts the bytes moved.
  CopyJob job([this](const CopyProgress& progress) { return ExportVaultPath(fs(), "/kept", host_.file("out"), progress); });
  const CopyResult result = job.Result();
  EXPECT_TRUE(job.Finished());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(job.BytesDone(), big.size());
  EXPECT_EQ(ReadHostFile(host_.file("out/kept")), big);

  // A job stopped while it runs ends with the stop's status, and the core's message of a failure
  // on its thread comes back with it.
  CopyJob stopped([this](const CopyProgress& progress) {
    while (progress(0)) std::this_thread::yield();
    return ImportHostFile(fs(), host_.file("missing"), "/x") == -2 ? kx_fs_unlink(fs(), "/nothing", AppCaller()) : 0;
  });
  stopped.Stop();
  const CopyResult failed = stopped.Result();
  EXPECT_EQ(failed.status, -16);
  EXPECT_FALSE(failed.coreMessage.empty());
}

}  // namespace
}  // namespace CorbalantApp
