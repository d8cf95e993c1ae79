// The whole road with the real host library: unlock, mount as a folder, write through it as any
// program would, lock, unlock and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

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
