#include <gtest/gtest.h>

#include "logic/auto_mount_text.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

class AutoMountTextTest : public testing::AppEnv {
 protected:
  AutoMountTextTest() : model_(NewModel()) {
    // Every vault starts with the default mount folder "V:".
    for (const char* file : {"工作.vault", "家庭.vault", "旅行.vault"}) ids_.push_back(AddContainer(*model_, file));
  }

  std::string Text(int vault, const std::vector<std::string>& offered = {"V:", "W:", "X:"}, bool mountAvailable = true) {
    return AutoMountText(*model_, ids_[vault], mountAvailable, Temp("run"), offered);
  }

  std::unique_ptr<AppModel> model_;
  std::vector<std::string> ids_;
};

TEST_F(AutoMountTextTest, AFolderAnotherVaultHoldsIsNamedWithOneToChoose) {
  Unlock(*model_, ids_[0]);
  EXPECT_EQ(Text(0), "");  // mounted: nothing to say

  Unlock(*model_, ids_[1]);
  ASSERT_EQ(model_->sessions.at(ids_[1])->mount, nullptr);
  EXPECT_EQ(Text(1), "已解锁，未自动挂载：挂载位置 V: 已被「工作」使用。请在“挂载位置”中选择 W:，再点“挂载为文件夹”。");
  // Where mounting is not possible at all, the details pane says so already.
  EXPECT_EQ(Text(1, {"V:", "W:"}, false), "");

  // The suggestion skips folders other open vaults hold.
  ASSERT_EQ(model_->MountVault(ids_[1], "W:"), 0);
  Unlock(*model_, ids_[2]);
  EXPECT_EQ(Text(2), "已解锁，未自动挂载：挂载位置 V: 已被「工作」使用。请在“挂载位置”中选择 X:，再点“挂载为文件夹”。");
  EXPECT_EQ(Text(2, {"V:", "W:"}), "已解锁，未自动挂载：挂载位置 V: 已被「工作」使用。请先卸载它，再挂载这个保险柜。");
}

// Mounting by hand at a letter another vault holds says the same as an unlock does.
TEST_F(AutoMountTextTest, AMountByHandAtAHeldLetterNamesTheHolderAndAFreeLetter) {
  Unlock(*model_, ids_[0]);
  Unlock(*model_, ids_[1]);
  ASSERT_NE(model_->MountVault(ids_[1], "V:"), 0);
  EXPECT_EQ(MountFailureText(*model_, "V:", Temp("run"), {"V:", "W:"}, texts::kMountFailed),
            "挂载失败：挂载位置 V: 已被「工作」使用。请在“挂载位置”中选择 W:，再点“挂载为文件夹”。");
}

TEST_F(AutoMountTextTest, OtherFailuresGiveTheHostsReason) {
  host_.busyMountPoints = {"V:"};
  Unlock(*model_, ids_[0]);
  EXPECT_EQ(Text(0), "已解锁，未自动挂载：挂载文件夹已在使用中，或其中有文件");
  EXPECT_EQ(Text(1), "");  // locked: no line
}

}  // namespace
}  // namespace CorbalantApp
