#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "logic/auto_lock.h"
#include "logic/vault_usage.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

class AutoLockTest : public testing::AppEnv {
 protected:
  AutoLockTest() : model_(NewModel()), autoLock_(*model_, timer_, [this] { ++refreshes_; }) {
    id_ = AddContainer(*model_, "a.vault");
  }
  std::vector<std::string> Locks() { return testing::LockDetails(model_->audit); }

  std::unique_ptr<AppModel> model_;
  testing::FakeTimer timer_;
  AutoLock autoLock_;
  int refreshes_ = 0;
  std::string id_;
};

TEST_F(AutoLockTest, TicksEveryTenSecondsAndRefreshesAfterEachTick) {
  EXPECT_EQ(timer_.interval, std::chrono::seconds(10));
  Unlock(*model_, id_);
  model_->settings.idleMinutes = 1;
  host_.idleSeconds = 30;
  clock_.now = kx_fs_last_activity_unix(model_->sessions[id_]->fs) + 600;
  timer_.Fire();
  EXPECT_EQ(model_->sessions.size(), 1u);
  EXPECT_EQ(refreshes_, 1);
  host_.idleSeconds = 60;
  timer_.Fire();
  EXPECT_TRUE(model_->sessions.empty());
  EXPECT_EQ(refreshes_, 2);
  EXPECT_EQ(Locks(), std::vector<std::string>{"locked reason=idle"});
}

// The vault on screen: after every tick the details pane reads its usage, as the window does.
// Neither that nor the mount may count as use, so the vault locks at the first tick after both the
// user and every program have left it alone for the minute.
TEST_F(AutoLockTest, TheShownMountedVaultLocksAfterAMinuteOfNoInputAndNoFileUse) {
  testing::FakeTimer timer;
  AutoLock shown(*model_, timer, [this] {
    if (auto session = model_->sessions.find(id_); session != model_->sessions.end()) ReadVaultUsage(session->second->fs);
  });
  model_->settings.idleMinutes = 1;
  Unlock(*model_, id_);
  ASSERT_FALSE(model_->sessions[id_]->mountPoint.empty()) << model_->lastError;
  kx_fs* fs = model_->sessions[id_]->fs;
  testing::WriteVaultFile(fs, "/a.txt", "last use");
  const int64_t lastUse = kx_fs_last_activity_unix(fs);
  // The core stamps whole seconds of the real clock: once it has moved on, a stamp by a refresh
  // would put the lock off by a tick.
  while (std::time(nullptr) <= lastUse) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  clock_.now = lastUse;
  host_.idleSeconds = 0;
  for (int tick = 1; tick <= 6; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_EQ(model_->sessions.count(id_), 1u) << "locked before a minute had passed";
    clock_.now += 10;
    host_.idleSeconds += 10;
    timer.Fire();
    if (tick < 6) {
      EXPECT_EQ(kx_fs_last_activity_unix(fs), lastUse) << "the refresh counted as use";
    }
  }
  EXPECT_TRUE(model_->sessions.empty());
  EXPECT_EQ(Locks(), std::vector<std::string>{"locked reason=idle"});
}

TEST_F(AutoLockTest, SleepAndSessionLockFollowTheirSettings) {
  struct Case {
    void (AutoLock::*event)();
    bool AppSettings::*setting;
    const char* detail;
  } cases[] = {{&AutoLock::OnSleep, &AppSettings::lockOnSleep, "locked reason=sleep"},
               {&AutoLock::OnSessionLock, &AppSettings::lockOnSessionLock, "locked reason=session-lock"}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    Unlock(*model_, id_);
    model_->settings.*(c.setting) = false;
    (autoLock_.*(c.event))();
    EXPECT_EQ(model_->sessions.size(), 1u);
    EXPECT_EQ(refreshes_, 0);
    model_->settings.*(c.setting) = true;
    (autoLock_.*(c.event))();
    EXPECT_TRUE(model_->sessions.empty());
    EXPECT_EQ(refreshes_, 1);
    refreshes_ = 0;
    expected.push_back(c.detail);
  }
  EXPECT_EQ(Locks(), expected);
}

// A tick after the auto-lock is gone would reach a dead object.
TEST_F(AutoLockTest, StopsItsTimerWhenItGoes) {
  testing::FakeTimer timer;
  { AutoLock autoLock(*model_, timer, [] {}); }
  EXPECT_FALSE(timer.tick);
}

}  // namespace
}  // namespace CorbalantApp
