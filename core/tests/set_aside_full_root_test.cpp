// A root with no room for the folder of files removed while open: a held file is removed or
// replaced all the same, its holders keep reading and writing it under the path they were given,
// and its space comes back with the last close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_fixture.h"

namespace kx {
namespace {

class SetAsideFullRootTest : public FsTest {
 protected:
  void SetUp() override {
    vault_ = create_vault(fs_params());
    fs_ = begin(vault_.get());
    ASSERT_EQ(kx_fs_mkdir(fs_.get(), "/d", nullptr), 0) << kx_last_error_message();
    write_file(fs_.get(), "/d/held", "held data");
    write_file(fs_.get(), "/d/replaced", "old data");
    write_file(fs_.get(), "/d/new", "new data");
    // Names of 106 characters take ten entries each, until the root has none left.
    for (int i = 0;; ++i) {
      const std::string name = "/" + std::string(100, 'f') + std::to_string(100000 + i);
      uint64_t handle = 0;
      const int status = kx_fs_open(fs_.get(), name.c_str(), kCreateWrite, nullptr, &handle);
      if (status != 0) break;
      ASSERT_EQ(kx_fs_release(fs_.get(), handle), 0);
      ASSERT_LT(i, 1000) << "the root never filled";
    }
    ASSERT_NE(kx_fs_mkdir(fs_.get(), "/room", nullptr), 0);
    root_ = list(fs_.get(), "/");
  }

  uint64_t free_bytes() {
    kx_fs_volume_info info{};
    EXPECT_EQ(kx_fs_statfs(fs_.get(), &info), 0);
    return info.free_bytes;
  }

  VaultPtr vault_{nullptr, &kx_vault_close};
  FsPtr fs_{nullptr, &kx_fs_end};
  std::vector<std::string> root_;
};

TEST_F(SetAsideFullRootTest, HeldFilesAreRemovedAndReplacedAndTheirSpaceComesBackAtTheLastClose) {
  const uint64_t free_before = free_bytes();
  const uint64_t held = open_file(fs_.get(), "/d/held", KX_FS_O_READ | KX_FS_O_WRITE);
  const uint64_t replaced = open_file(fs_.get(), "/d/replaced", KX_FS_O_READ);
  kx_fs_numbered_stat number_before{};
  ASSERT_EQ(kx_fs_getattr_numbered(fs_.get(), "/d/replaced", nullptr, &number_before), 0);

  char kept[64] = {};
  ASSERT_EQ(kx_fs_set_aside(fs_.get(), "/d/held", kept, sizeof kept), 0) << kx_last_error_message();
  ASSERT_NE(kept[0], '\0');
  char kept_target[64] = {};
  ASSERT_EQ(kx_fs_rename_setting_aside(fs_.get(), "/d/new", "/d/replaced", kept_target, sizeof kept_target), 0)
      << kx_last_error_message();
  ASSERT_NE(kept_target[0], '\0');

  EXPECT_EQ(list(fs_.get(), "/d"), std::vector<std::string>{"replaced"});
  EXPECT_EQ(read_file(fs_.get(), "/d/replaced"), "new data");
  EXPECT_EQ(list(fs_.get(), "/"), root_) << "nothing else of the vault changes";
  // The holders read and write the files where they went.
  EXPECT_EQ(read_at(fs_.get(), held, 0, 64), "held data");
  write_at(fs_.get(), held, 9, std::string(10000, 'x'));
  EXPECT_EQ(read_at(fs_.get(), held, 0, 9), "held data");
  EXPECT_EQ(read_at(fs_.get(), replaced, 0, 64), "old data");
  kx_fs_numbered_stat kept_stat{};
  ASSERT_EQ(kx_fs_getattr_numbered(fs_.get(), kept_target, nullptr, &kept_stat), 0) << kx_last_error_message();
  EXPECT_EQ(kept_stat.file_number, number_before.file_number) << "a held file keeps its number";
  kx_fs_numbered_stat landed{};
  ASSERT_EQ(kx_fs_getattr_numbered(fs_.get(), "/d/replaced", nullptr, &landed), 0);
  EXPECT_NE(landed.file_number, number_before.file_number);

  EXPECT_EQ(kx_fs_release(fs_.get(), held), 0) << kx_last_error_message();
  EXPECT_EQ(kx_fs_release(fs_.get(), replaced), 0) << kx_last_error_message();
  // The two files that went had a cluster each.
  kx_fs_volume_info info{};
  ASSERT_EQ(kx_fs_statfs(fs_.get(), &info), 0);
  EXPECT_EQ(free_bytes(), free_before + 2 * info.cluster_bytes);
  EXPECT_EQ(list(fs_.get(), "/"), root_);
}

}  // namespace
}  // namespace kx
