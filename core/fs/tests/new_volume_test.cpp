// Every container kx_vault_create makes holds a labelled FAT volume that other tools can read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/fat_tools.h"
#include "kx.h"
#include "testing/block_image.h"
#include "testing/temp_dir.h"
#include "testing/test_container.h"

namespace kx {
namespace {

using fat::testing::fsck_finds_nothing;
using fat::testing::have_fat_tools;
using fat::testing::run_tool;

// Each test gets its own temporary folder, and the vault file lies inside it.
class NewVolumeTest : public ::testing::Test {
 protected:
  // Makes an 8 MiB vault at path_ with the given label, or with none when label is null. It closes
  // the vault at once so the file can be reopened, and returns kx_vault_create's code.
  int create(const char* label) {
    kx_create_params params = testing::light_vault_params(8u << 20, 0);
    params.volume_label = label;
    std::string password = testing::kTestPassword;
    kx_vault* vault = nullptr;
    int rc = kx_vault_create(path_.c_str(), password.data(), password.size(), &params, &vault);
    kx_vault_close(vault);
    return rc;
  }

  // The label as mtools reads it from the container's volume.
  std::string label_seen_by_tools() {
    // EXPECT rather than ASSERT: gtest's ASSERT macros need a void function, and this one returns
    // the tool's output.
    auto disk = testing::TestDisk::open(path_);
    EXPECT_TRUE(disk.ok());
    std::string image = dir_.file("volume.img");
    EXPECT_TRUE(testing::export_image(disk.value(), image).ok());
    // The exported volume must also pass fsck, so the label mlabel shows sits in a volume the
    // tools accept.
    EXPECT_TRUE(fsck_finds_nothing(image));
    return run_tool("mlabel -s -i " + fat::testing::quoted(image) + " ::").output;
  }

  // Declared before path_, which is built from it; members are initialised in declaration order.
  testing::TempDir dir_;
  std::string path_ = dir_.file("new.vault");
};

TEST_F(NewVolumeTest, LabelledVolumeOrTheDefault) {
  if (!have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed";
  ASSERT_EQ(create(nullptr), 0) << kx_last_error_message();
  EXPECT_NE(label_seen_by_tools().find("Volume label is CORBALANT"), std::string::npos);
  // The first container is removed so the second create makes a fresh file at the same path.
  std::filesystem::remove(path_);
  ASSERT_EQ(create("PHOTOS"), 0) << kx_last_error_message();
  EXPECT_NE(label_seen_by_tools().find("Volume label is PHOTOS"), std::string::npos);
}

TEST_F(NewVolumeTest, FormattingFailureLeavesNoFileAndNoEvent) {
  uint8_t key[32] = {1};
  kx_audit* audit = nullptr;
  ASSERT_EQ(kx_audit_open(dir_.file("audit.log").c_str(), key, sizeof key, 0, &audit), 0);
  // Any event the failed create recorded would land in this log, which must still be empty
  // afterwards.
  kx_audit_set_default(audit);
  EXPECT_EQ(create("bad\x01label"), -22);
  EXPECT_STREQ(kx_last_error_message(), "set label: invalid name");
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(kx_audit_entries(audit), 0u);
  // The default is unset before the log is closed.
  kx_audit_set_default(nullptr);
  kx_audit_close(audit);
}

}  // namespace
}  // namespace kx
