// The whole road with the real host library: unlock, mount as a folder, write through it as any
// program would, lock, unlock and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "logic/kxwin_host_services.h"
#include "logic/state_files.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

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
  std::string mountPoint = Temp("mnt");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
  model_->FindVault(id)->drive = mountPoint;

  Unlock(*model_, id);
  ASSERT_EQ(model_->sessions[id]->mountPoint, mountPoint) << model_->lastError;
  {
    std::ofstream out(mountPoint + "/hello.txt");
    out << "through the folder";
    ASSERT_TRUE(out.flush());
  }
  model_->LockVault(id, "user");
  struct stat st{};
  EXPECT_NE(::stat((mountPoint + "/hello.txt").c_str(), &st), 0);  // the folder is empty again

  Unlock(*model_, id);
  ASSERT_EQ(model_->sessions[id]->mountPoint, mountPoint) << model_->lastError;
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

}  // namespace
}  // namespace CorbalantApp
