// Export protection on a mounted vault: the policy decides by the requesting program's image.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using PolicyTest = MountTest;

TEST_F(PolicyTest, OnlyTheAllowedProgramReadsAndEveryRefusalIsCountedAndAudited) {
  ASSERT_EQ(sh("mkdir " + quoted(at("docs")) + " && echo secret > " + quoted(at("docs/plan.txt"))).code, 0);
  const std::string viewer = dir_.file("viewer");
  ASSERT_EQ(sh("cp /bin/cat " + quoted(viewer)).code, 0);
  const std::string policy = "export_protection=1\ndefault=deny\nrule=" + viewer + "\tallow\n";
  ASSERT_EQ(kx_policy_import(vault_, policy.c_str()), 0) << kx_last_error_message();

  EXPECT_EQ(sh(quoted(viewer) + " " + quoted(at("docs/plan.txt"))).out, "secret\n");
  const ShellResult copy = sh("cp " + quoted(at("docs/plan.txt")) + " " + quoted(dir_.file("stolen")));
  EXPECT_NE(copy.code, 0);
  EXPECT_NE(copy.out.find("Permission denied"), std::string::npos) << copy.out;
  EXPECT_EQ(sh("ls " + quoted(at("docs"))).out, "plan.txt\n") << "listings still work";

  EXPECT_GE(kx_fs_policy_denials(fs_), 1u);
  char* json = nullptr;
  ASSERT_EQ(kx_audit_export_json(audit_, 0, &json, nullptr), 0);
  const std::string events = json;
  kx_free(json);
  const std::string cp_image = sh("readlink -f \"$(command -v cp)\"").out;
  const std::string caller = "caller=" + cp_image.substr(0, cp_image.size() - 1) + " file=";
  EXPECT_NE(events.find(caller), std::string::npos) << events;
  EXPECT_EQ(events.find("caller=" + viewer), std::string::npos) << "the allowed program was not refused";
}

}  // namespace
}  // namespace kxwin::testing
