// The whole road with the real host library: unlock, mount as a folder, write through it as any
// program would, lock, unlock and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "logic/auto_mount_text.h"
#include "logic/drive_letters.h"
#include "logic/kxwin_host_services.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

// XDG_RUNTIME_DIR names a folder of the test's own while this lives.
struct RuntimeFolder {
  explicit RuntimeFolder(std::string folder) : path(std::move(folder)) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved = old;
    ::mkdir(path.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved)
      ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::string path;
  std::optional<std::string> saved;
};

class RealHostTest : public testing::AppEnv {
 protected:
  std::string ReadMounted(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<unreadable>";
  }

  KxwinHostServices realHost_;
  std::unique_ptr<AppModel> model_;  // its destructor locks and so unmounts, also after a failure
};

TEST_F(RealHostTest, WriteThroughTheMountLockUnlockAndReadBack) {
  if (!realHost_.MountAvailable())
    GTEST_SKIP() << "no FUSE here: /dev/fuse or fusermount3 is missing";
  model_ = std::make_unique<AppModel>(realHost_, clock_);
  std::string id = AddContainer(*model_, "real.vault");
  // The letter's folder lies in this test's own runtime folder.
  const RuntimeFolder runtime(Temp("run"));
  const std::string mountPoint = DriveMountFolder(runtime.path, 'M');
  model_->FindVault(id)->drive = "M:";

  Unlock(*model_, id);
  ASSERT_EQ(model_->sessions[id]->mountPoint, "M:") << model_->lastError;
  {
    std::ofstream out(mountPoint + "/hello.txt");
    out << "through the folder";
    ASSERT_TRUE(out.flush());
  }
  model_->LockVault(id, "user");
  struct stat st{};
  EXPECT_NE(::stat((mountPoint + "/hello.txt").c_str(), &st), 0);  // the folder is empty again

  Unlock(*model_, id);
  ASSERT_EQ(model_->sessions[id]->mountPoint, "M:") << model_->lastError;
  EXPECT_EQ(ReadMounted(mountPoint + "/hello.txt"), "through the folder");
  model_->LockVault(id, "user");
}

// What keeps the host from making or using a letter's mount folder is said with its place, in the
// words the user acts on, whether the unlock or the user mounted.
TEST_F(RealHostTest, WhatStandsInTheWayOfAMountFolderIsSaidWithItsPlace) {
  if (!realHost_.MountAvailable())
    GTEST_SKIP() << "no FUSE here: /dev/fuse or fusermount3 is missing";
  model_ = std::make_unique<AppModel>(realHost_, clock_);
  const std::string id = AddContainer(*model_, "blocked.vault");
  const RuntimeFolder runtime(Temp("run"));
  const std::string base = runtime.path + "/lumetrax", folder = DriveMountFolder(runtime.path, 'X');
  model_->FindVault(id)->drive = "X:";
  const std::string otherwise = "或在“挂载位置”中另选一个。";
  struct Case {
    const char* what;
    std::function<void()> place;
    std::string said;
  } cases[] = {
      {"a file in place of the folder", [&] { ASSERT_TRUE(WriteFileBytes(folder, std::string("x"))); },
       "挂载文件夹 " + folder + " 是一个文件，不是文件夹。请移走它，" + otherwise},
      {"a link in place of the folder", [&] { ASSERT_EQ(::symlink("/tmp", folder.c_str()), 0); },
       "挂载文件夹 " + folder + " 是符号链接，不是文件夹。请移走它，" + otherwise},
      {"files in the folder",
       [&] {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_TRUE(WriteFileBytes(folder + "/left.txt", std::string("x")));
       },
       "挂载文件夹 " + folder + " 中有文件，而挂载文件夹须为空。请移走其中的文件，" + otherwise},
      {"a file in place of the folder of mount folders",
       [&] {
         std::filesystem::remove_all(base);
         ASSERT_TRUE(WriteFileBytes(base, std::string("x")));
       },
       "存放挂载文件夹的 " + base + " 是一个文件，不是文件夹。请移走它，" + otherwise},
  };
  Unlock(*model_, id);
  model_->sessions.at(id)->Unmount();  // mounted at once, while nothing was in the way
  std::filesystem::remove_all(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::mkdir(base.c_str(), 0700);
    c.place();
    ASSERT_NE(model_->MountVault(id, "X:"), 0);
    EXPECT_EQ(MountFailureText(*model_, "X:", runtime.path, {"X:", "Y:"}, texts::kMountFailed), "挂载失败：" + c.said);
    std::filesystem::remove_all(base);
  }
  // Another user's empty folder: only root can make one.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_NE(model_->MountVault(id, "X:"), 0);
    EXPECT_EQ(AutoMountText(*model_, id, true, runtime.path, {"X:"}),
              "已解锁，未自动挂载：挂载文件夹 " + folder + " 属于其他用户。请让该用户移走它，" + otherwise);
  }
  // Nothing in the way any more: the mount goes ahead.
  std::filesystem::remove_all(base);
  EXPECT_EQ(model_->MountVault(id, "X:"), 0) << model_->lastError;
}

// Another user's key file (here: another configuration folder, where the host keeps the user's
// protection key) cannot open "audit.key": the new key starts a new log beside the kept old one.
TEST_F(RealHostTest, AuditKeyThatTheUserCannotOpenKeepsTheOldLog) {
  { AppModel first(realHost_, clock_); }
  {
    AppModel again(realHost_, clock_);
    EXPECT_TRUE(again.auditChainOk);
    EXPECT_EQ(testing::AuditRecords(again.audit).size(), 3u);  // started, stopped, started
  }
  std::vector<uint8_t> oldLog = ReadFileBytes(DataFile("audit.log"));
  std::vector<uint8_t> oldKey = ReadFileBytes(DataFile("audit.key"));
  ::setenv("XDG_CONFIG_HOME", Temp("other-config").c_str(), 1);
  AppModel other(realHost_, clock_);
  EXPECT_EQ(testing::AuditRecords(other.audit), (std::vector<testing::AuditRecord>{{"app_started", "Lumetrax Windows"}}));
  EXPECT_EQ(ReadFileBytes(DataFile("audit.log.earlier-key-1")), oldLog);
  EXPECT_EQ(ReadFileBytes(DataFile("audit.key.earlier-key-1")), oldKey);
}

// The host's protection key readable by others is refused, so protection fails: that run keeps no
// log and changes nothing, and once the key file is private again the same chain goes on.
TEST_F(RealHostTest, AnUnusableProtectionKeyStopsAuditingWithoutLosingTheLog) {
  { AppModel first(realHost_, clock_); }
  const std::vector<uint8_t> log = ReadFileBytes(DataFile("audit.log"));
  const std::vector<uint8_t> key = ReadFileBytes(DataFile("audit.key"));
  const std::string userKey = Temp("config/Lumetrax/user.key");
  ASSERT_EQ(::chmod(userKey.c_str(), 0644), 0);
  {
    AppModel blocked(realHost_, clock_);
    EXPECT_EQ(blocked.audit, nullptr);
    EXPECT_EQ(blocked.auditStatus.off, texts::kAuditOffKeyNotProtected);
  }
  EXPECT_EQ(ReadFileBytes(DataFile("audit.log")), log);
  EXPECT_EQ(ReadFileBytes(DataFile("audit.key")), key);
  struct stat st{};
  EXPECT_NE(::lstat(DataFile("audit.log.earlier-key-1").c_str(), &st), 0);

  ASSERT_EQ(::chmod(userKey.c_str(), 0600), 0);
  AppModel again(realHost_, clock_);
  EXPECT_TRUE(again.auditChainOk);
  EXPECT_EQ(testing::AuditRecords(again.audit).size(), 3u);  // started, stopped, started
}

}  // namespace
}  // namespace CorbalantApp
