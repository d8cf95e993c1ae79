// A rename over a file that is still open: the target moves into the folder of files removed while
// open in the same change as the rename, its holders keep reading it, and a rename that fails
// leaves it as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "fs_fixture.h"
#include "platform/file_faults.h"

namespace kx {
namespace {

class SetAsideTest : public FsTest {
 protected:
  void SetUp() override {
    vault_ = create_vault(fs_params());
    fs_ = begin(vault_.get());
    write_file(fs_.get(), "/longsourcename.txt", "source");
    write_file(fs_.get(), "/target", "target");
  }

  // Renames the source over the target; the status, and where the target went.
  std::pair<int, std::string> rename_over() {
    char kept[64] = "unchanged";
    const int status = kx_fs_rename_setting_aside(fs_.get(), "/longsourcename.txt", "/target", kept, sizeof kept);
    return {status, kept};
  }

  VaultPtr vault_{nullptr, &kx_vault_close};
  FsPtr fs_{nullptr, &kx_fs_end};
};

TEST_F(SetAsideTest, ATargetNobodyHoldsIsReplaced) {
  EXPECT_EQ(rename_over(), std::make_pair(0, std::string()));
  EXPECT_EQ(read_file(fs_.get(), "/target"), "source");
  EXPECT_EQ(list(fs_.get(), "/"), std::vector<std::string>{"target"});
}

TEST_F(SetAsideTest, AHeldTargetIsSetAsideAndKeepsItsDataForItsHolder) {
  const uint64_t held = open_file(fs_.get(), "/target", KX_FS_O_READ);
  const auto [status, kept] = rename_over();
  ASSERT_EQ(status, 0) << kx_last_error_message();
  EXPECT_EQ(kept.rfind(std::string(KX_FS_SET_ASIDE_FOLDER) + "/kept-", 0), 0u) << kept;
  EXPECT_EQ(read_file(fs_.get(), "/target"), "source");
  EXPECT_EQ(read_at(fs_.get(), held, 0, 16), "target");
  EXPECT_EQ(kx_fs_release(fs_.get(), held), 0);
}

// The name the rename gives is the one the listing shows, a long one too, and the file set aside is
// under its own name in the folder.
TEST_F(SetAsideTest, AHeldTargetWithALongNameIsReplacedUnderThatName) {
  write_file(fs_.get(), "/the target, under a long name", "target");
  const uint64_t held = open_file(fs_.get(), "/the target, under a long name", KX_FS_O_READ);
  char kept[64] = "unchanged";
  ASSERT_EQ(kx_fs_rename_setting_aside(fs_.get(), "/longsourcename.txt", "/the target, under a long name", kept,
                                       sizeof kept),
            0)
      << kx_last_error_message();
  std::vector<std::string> names = list(fs_.get(), "/");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{KX_FS_SET_ASIDE_FOLDER + 1, "target", "the target, under a long name"}));
  EXPECT_EQ(read_file(fs_.get(), "/the target, under a long name"), "source");
  EXPECT_EQ(list(fs_.get(), KX_FS_SET_ASIDE_FOLDER), std::vector<std::string>{std::string(kept).substr(20)});
  EXPECT_EQ(read_at(fs_.get(), held, 0, 16), "target");
  EXPECT_EQ(kx_fs_release(fs_.get(), held), 0);
}

// The root folder of a small volume has a fixed number of entries. The held target "TARGET" takes
// one; "Target", its own name spelt otherwise, needs two. With the root full the rename fails, and
// the target stays as it was: under its name, with its number, its holder reading it, and nothing
// of it in the folder of files set aside.
TEST_F(SetAsideTest, ARenameThatFailsLeavesTheHeldTargetAsItWas) {
  ASSERT_EQ(kx_fs_unlink(fs_.get(), "/target", nullptr), 0);
  write_file(fs_.get(), "/TARGET", "target");
  const uint64_t held = open_file(fs_.get(), "/TARGET", KX_FS_O_READ);
  ASSERT_EQ(kx_fs_mkdir(fs_.get(), "/s", nullptr), 0);
  ASSERT_EQ(kx_fs_rename(fs_.get(), "/longsourcename.txt", "/s/longsourcename.txt", nullptr), 0);
  // The folder for files set aside exists already, as it does while another is held.
  write_file(fs_.get(), "/other", "other");
  const uint64_t other = open_file(fs_.get(), "/other", KX_FS_O_READ);
  char kept[64];
  ASSERT_EQ(kx_fs_set_aside(fs_.get(), "/other", kept, sizeof kept), 0);
  int filled = 0;
  for (uint64_t h = 0; kx_fs_open(fs_.get(), ("/f" + std::to_string(filled)).c_str(), kCreateWrite, nullptr, &h) == 0;
       ++filled)
    ASSERT_EQ(kx_fs_release(fs_.get(), h), 0);
  ASSERT_GT(filled, 0);
  kx_fs_numbered_stat before{}, after{};
  ASSERT_EQ(kx_fs_getattr_numbered(fs_.get(), "/TARGET", nullptr, &before), 0);

  const int status = kx_fs_rename_setting_aside(fs_.get(), "/s/longsourcename.txt", "/Target", kept, sizeof kept);
  EXPECT_EQ(status, -15) << kx_last_error_message();
  EXPECT_STREQ(kept, "");
  EXPECT_EQ(read_file(fs_.get(), "/TARGET"), "target");
  ASSERT_EQ(kx_fs_getattr_numbered(fs_.get(), "/TARGET", nullptr, &after), 0);
  EXPECT_EQ(after.file_number, before.file_number);
  EXPECT_EQ(read_file(fs_.get(), "/s/longsourcename.txt"), "source");
  EXPECT_EQ(read_at(fs_.get(), held, 0, 16), "target");
  EXPECT_EQ(list(fs_.get(), KX_FS_SET_ASIDE_FOLDER).size(), 1u) << "only the other file is set aside";
  EXPECT_EQ(kx_fs_release(fs_.get(), held), 0);
  EXPECT_EQ(kx_fs_release(fs_.get(), other), 0);
}

// A set-aside whose write to the container file fails is made all the same: it reports the
// failure and says where the file went.
TEST_F(SetAsideTest, AFailedWriteThroughIsReportedWithWhereTheFileWent) {
  char kept[64] = "unchanged";
  // The folder for files set aside exists already, as it does while another is held.
  write_file(fs_.get(), "/first", "first");
  const uint64_t first = open_file(fs_.get(), "/first", KX_FS_O_READ);
  ASSERT_EQ(kx_fs_set_aside(fs_.get(), "/first", kept, sizeof kept), 0);
  const uint64_t held = open_file(fs_.get(), "/target", KX_FS_O_READ);

  platform::inject_file_fault(platform::FileOp::Write, 1, EIO, true);
  const int set = kx_fs_set_aside(fs_.get(), "/target", kept, sizeof kept);
  platform::clear_file_faults();
  EXPECT_EQ(set, -2);
  ASSERT_EQ(std::string(kept).rfind(std::string(KX_FS_SET_ASIDE_FOLDER) + "/kept-", 0), 0u) << kept;
  EXPECT_EQ(read_file(fs_.get(), kept), "target");
  EXPECT_EQ(read_at(fs_.get(), held, 0, 16), "target");
  EXPECT_EQ(kx_fs_release(fs_.get(), held), 0);
  EXPECT_EQ(kx_fs_release(fs_.get(), first), 0);
}

// A rename over a held target whose writes to the container file fail from any one on: it fails
// with the target as it was and nothing kept, or is made (all the same, when it reports the
// failure) with the target's data kept where it says; never is either file lost.
TEST_F(SetAsideTest, ARenameOverAHeldTargetFailingAtAnyWriteLosesNeitherFile) {
  bool made_with_failure = false;
  for (uint64_t nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(::testing::Message() << "writes fail from the " << nth << "th on");
    fs_.reset();
    vault_.reset();
    std::remove(path_.c_str());
    vault_ = create_vault(fs_params());
    fs_ = begin(vault_.get());
    write_file(fs_.get(), "/longsourcename.txt", "source");
    write_file(fs_.get(), "/target", "target");
    const uint64_t held = open_file(fs_.get(), "/target", KX_FS_O_READ);

    platform::inject_file_fault(platform::FileOp::Write, nth, EIO, true);
    const auto [status, kept] = rename_over();
    platform::clear_file_faults();
    EXPECT_EQ(read_at(fs_.get(), held, 0, 16), "target");
    if (kept.empty()) {
      EXPECT_NE(status, 0);
      EXPECT_EQ(read_file(fs_.get(), "/target"), "target");
      EXPECT_EQ(read_file(fs_.get(), "/longsourcename.txt"), "source");
    } else {
      EXPECT_EQ(read_file(fs_.get(), kept), "target");
      EXPECT_EQ(read_file(fs_.get(), "/target"), "source");
      made_with_failure = made_with_failure || status != 0;
    }
    EXPECT_EQ(kx_fs_release(fs_.get(), held), 0);
    if (status == 0 || HasFailure()) break;
  }
  EXPECT_TRUE(made_with_failure) << "some failing write came after the rename was made";
}

TEST_F(SetAsideTest, NamesInTheFolderAreRefused) {
  char kept[64];
  const std::string inside = std::string(KX_FS_SET_ASIDE_FOLDER) + "/x";
  EXPECT_EQ(kx_fs_rename_setting_aside(fs_.get(), "/target", inside.c_str(), kept, sizeof kept), -22);
  EXPECT_EQ(kx_fs_rename_setting_aside(fs_.get(), "/target", "/other", kept, 41), -1) << "a buffer too small";
}

}  // namespace
}  // namespace kx
