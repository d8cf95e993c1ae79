// What FAT cannot hold, refused the way Linux programs expect: a size it cannot reach leaves the
// file as it was, a size beyond 4 GiB - 1 is too large, a name it would read as another is
// invalid and a name longer than 255 UTF-16 units too long.
#include <gtest/gtest.h>

#include <string>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

class LimitsTest : public MountTest {
 protected:
  LimitsTest() : MountTest(4u << 20) {}

  // Runs the command in the mount and says whether it failed with `message`.
  ::testing::AssertionResult refused(const std::string& command, const std::string& message) {
    const ShellResult r = sh("cd " + quoted(mount_dir()) + " && " + command);
    if (r.code != 0 && r.out.find(message) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " gave " << r.code << ": " << r.out;
  }
  std::string in_mount(const std::string& command) { return sh("cd " + quoted(mount_dir()) + " && " + command).out; }

  uint64_t free_bytes() {
    kx_fs_volume_info vi{};
    EXPECT_EQ(kx_fs_statfs(fs_, &vi), 0);
    return vi.free_bytes;
  }
};

TEST_F(LimitsTest, ASizeThatCannotBeReachedLeavesTheFileAsItWas) {
  ASSERT_EQ(sh("echo keep > " + quoted(at("t"))).code, 0);
  const uint64_t free_before = free_bytes();
  EXPECT_TRUE(refused("truncate -s 100M t", "No space left on device"));
  EXPECT_EQ(in_mount("stat -c %s t && cat t"), "5\nkeep\n");
  EXPECT_EQ(free_bytes(), free_before) << "the clusters the truncate took are free again";
  EXPECT_TRUE(refused("truncate -s 4G t", "File too large"));
  EXPECT_TRUE(refused("truncate -s 5000000000 t", "File too large"));
  EXPECT_TRUE(refused("printf x | dd of=t bs=1 seek=4294967295 conv=notrunc status=none", "File too large"));
  ASSERT_EQ(sh("truncate -s 1M " + quoted(at("t"))).code, 0) << "a size that fits is reached";
  remount();
  EXPECT_EQ(in_mount("stat -c %s t && head -c 5 t"), "1048576\nkeep\n");
}

TEST_F(LimitsTest, NamesEndingInADotOrASpaceAreRefusedAndTheFileTheyWouldReachIsKept) {
  ASSERT_EQ(in_mount("echo report > report && mkdir notes && echo a > a && echo"), "\n");
  EXPECT_TRUE(refused("printf other > 'report.'", "Invalid argument"));
  EXPECT_TRUE(refused("printf other > 'report '", "Invalid argument"));
  EXPECT_TRUE(refused("mkdir 'notes '", "Invalid argument"));
  EXPECT_TRUE(refused("mkdir 'fresh.'", "Invalid argument"));
  EXPECT_TRUE(refused("mv a 'b.'", "Invalid argument"));
  EXPECT_TRUE(refused("mv a 'report.'", "Invalid argument"));
  EXPECT_TRUE(refused("mv notes 'notes. '", "Invalid argument"));
  remount();
  EXPECT_EQ(in_mount("ls -p && cat report a"), "a\nnotes/\nreport\nreport\na\n");
}

TEST_F(LimitsTest, NamesLongerThan255Utf16UnitsAreTooLong) {
  const std::string ascii(255, 'x');
  const std::string page = "\xF0\x9F\x93\x84";  // beyond the basic plane: two units
  std::string units_254;
  for (int i = 0; i < 127; ++i) units_254 += page;
  const std::string astral = units_254 + "x";
  const std::string astral_over = units_254 + page;
  for (const std::string& name : {ascii, astral}) {
    ASSERT_EQ(sh("echo kept > " + quoted(at(name))).code, 0) << name.size();
  }
  ASSERT_EQ(sh("echo a > " + quoted(at("a"))).code, 0);
  for (const std::string& name : {ascii + "y", astral_over}) {
    EXPECT_TRUE(refused("echo x > " + quoted(name), "File name too long")) << name.size();
    EXPECT_TRUE(refused("mkdir " + quoted(name), "File name too long")) << name.size();
    EXPECT_TRUE(refused("mv a " + quoted(name), "File name too long")) << name.size();
  }
  remount();
  EXPECT_EQ(in_mount("cat " + quoted(ascii) + " " + quoted(astral) + " a && ls | wc -l"), "kept\nkept\na\n3\n");
}

}  // namespace
}  // namespace kxwin::testing
