// Ordinary programs on a mounted vault: what they write reads back after a remount, and what
// listings, stat and df show.
#include <gtest/gtest.h>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using ProgramsTest = MountTest;

TEST_F(ProgramsTest, DataWrittenByDdAndCpReadsBackAfterRemount) {
  const std::string src = dir_.file("random.bin");
  ASSERT_EQ(sh("head -c 3000000 /dev/urandom > " + quoted(src)).code, 0);
  ASSERT_EQ(sh("dd if=" + quoted(src) + " of=" + quoted(at("dd.bin")) + " bs=64k status=none").code, 0);
  ASSERT_EQ(sh("mkdir " + quoted(at("docs")) + " && cp " + quoted(src) + " " + quoted(at("docs/cp.bin"))).code, 0);
  const std::string want = sh("sha256sum < " + quoted(src)).out;
  remount();
  EXPECT_EQ(sh("sha256sum < " + quoted(at("dd.bin"))).out, want);
  EXPECT_EQ(sh("sha256sum < " + quoted(at("docs/cp.bin"))).out, want);
}

}  // namespace
}  // namespace kxwin::testing
