#include <gtest/gtest.h>

#include "logic/auto_lock.h"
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
