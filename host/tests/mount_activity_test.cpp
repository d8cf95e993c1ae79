// What counts as use of a mounted vault for its idle lock: programs working with its files do, a
// desktop asking for the mount's free space does not.
#include <gtest/gtest.h>

#include "mount_fixture.h"
#include "testing/fake_clock.h"

namespace kxwin::testing {
namespace {

using ActivityTest = MountTest;

TEST_F(ActivityTest, FreeSpaceQueriesLeaveTheActivityTimeAndReadingAFileMovesIt) {
  ASSERT_EQ(sh("echo hello > " + quoted(at("a.txt"))).code, 0);
  kx::testing::FakeClock clock;
  ASSERT_EQ(sh("cat " + quoted(at("a.txt"))).code, 0);
  await_releases();
  const int64_t touched = kx_fs_last_activity_unix(fs_);

  clock.advance(100);
  const ShellResult figures = sh("stat -f " + quoted(mount_dir()));
  ASSERT_EQ(figures.code, 0) << figures.out;
  EXPECT_EQ(kx_fs_last_activity_unix(fs_), touched);
  const ShellResult df = sh("df " + quoted(mount_dir()));
  ASSERT_EQ(df.code, 0) << df.out;
  EXPECT_EQ(kx_fs_last_activity_unix(fs_), touched);

  clock.advance(100);
  const ShellResult read = sh("cat " + quoted(at("a.txt")));
  ASSERT_EQ(read.code, 0) << read.out;
  EXPECT_EQ(read.out, "hello\n");
  EXPECT_EQ(kx_fs_last_activity_unix(fs_), clock.now());
}

}  // namespace
}  // namespace kxwin::testing
