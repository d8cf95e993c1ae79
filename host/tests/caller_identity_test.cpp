// Who asks: the cache of callers, its guard against reused process ids and its bound, and the
// file managers counted as shell processes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mount/caller_identity.h"

namespace kxwin {
namespace {

// A process table the test controls: pid -> {start time, image}; absent pids cannot be seen.
std::map<uint32_t, std::pair<uint64_t, std::string>> g_processes;
int g_image_queries = 0;

bool fake_start_time(uint32_t pid, uint64_t* out) {
  const auto it = g_processes.find(pid);
  if (it == g_processes.end()) return false;
  *out = it->second.first;
  return true;
}

// Each image path stands for a file of its own.
ImageFile fake_image_file(uint32_t pid) {
  const auto it = g_processes.find(pid);
  if (it == g_processes.end()) return {};
  return {1, std::hash<std::string>{}(it->second.second)};
}

bool fake_image(uint32_t pid, std::string* out) {
  ++g_image_queries;
  const auto it = g_processes.find(pid);
  if (it == g_processes.end() || it->second.second.empty()) return false;
  *out = it->second.second;
  return true;
}

const ProcessSource kFake{fake_start_time, fake_image_file, fake_image};

class CallerIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_processes.clear();
    g_image_queries = 0;
  }
  CallerCache cache_;
};

TEST(ShellImages, FileManagersAndTheirHelpersMatchBySuffixWithTheSlash) {
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/nautilus", true},          {"/usr/bin/NAUTILUS", true},
      {"/usr/lib/tumbler-1/tumblerd", true}, {"/usr/libexec/tracker-miner-fs-3", true},
      {"/usr/bin/baloo_file_extractor", true}, {"/usr/bin/pcmanfm-qt", true},
      {"/usr/bin/mynautilus", false},       {"/usr/bin/nautilus-helper", false},
      {"nautilus", false},                  {"", false},
  };
  for (const auto& [image, shell] : cases) EXPECT_EQ(is_shell_image(image), shell) << image;
}

TEST_F(CallerIdentityTest, AReusedProcessIdYieldsTheNewProgram) {
  g_processes[100] = {5, "/usr/bin/cp"};
  EXPECT_EQ(lookup_caller(cache_, 100, kFake).image, "/usr/bin/cp");
  EXPECT_EQ(lookup_caller(cache_, 100, kFake).image, "/usr/bin/cp");
  EXPECT_EQ(g_image_queries, 1) << "the second lookup is a cache hit";
  g_processes[100] = {9, "/usr/bin/nautilus"};
  const CallerIdentity reused = lookup_caller(cache_, 100, kFake);
  EXPECT_EQ(reused.image, "/usr/bin/nautilus");
  EXPECT_TRUE(reused.is_shell);
  EXPECT_TRUE(reused.signer.empty());
}

TEST_F(CallerIdentityTest, AProcessThatExecsAnotherProgramIsJudgedAsTheNewOne) {
  g_processes[100] = {5, "/usr/bin/python3"};
  EXPECT_EQ(lookup_caller(cache_, 100, kFake).image, "/usr/bin/python3");
  // execve: same id, same start time, another image.
  g_processes[100] = {5, "/usr/bin/cat"};
  EXPECT_EQ(lookup_caller(cache_, 100, kFake).image, "/usr/bin/cat");
  EXPECT_EQ(lookup_caller(cache_, 100, kFake).image, "/usr/bin/cat");
  EXPECT_EQ(g_image_queries, 2) << "the exec'd program is cached in turn";
}

TEST_F(CallerIdentityTest, UnseenProcessesAndPidZeroAreUnknownAndNotCached) {
  EXPECT_TRUE(lookup_caller(cache_, 0, kFake).image.empty());
  EXPECT_TRUE(lookup_caller(cache_, 77, kFake).image.empty());
  EXPECT_TRUE(cache_.map.empty());
  // A process whose image cannot be read is cached with empty strings.
  g_processes[78] = {1, ""};
  EXPECT_TRUE(lookup_caller(cache_, 78, kFake).image.empty());
  EXPECT_EQ(cache_.map.size(), 1u);
}

TEST_F(CallerIdentityTest, The514thProcessEmptiesTheCacheFirst) {
  for (uint32_t pid = 1; pid <= 513; ++pid) {
    g_processes[pid] = {1, "/bin/p"};
    lookup_caller(cache_, pid, kFake);
  }
  EXPECT_EQ(cache_.map.size(), 513u);
  g_processes[514] = {1, "/bin/p"};
  lookup_caller(cache_, 514, kFake);
  EXPECT_EQ(cache_.map.size(), 1u);
}

TEST_F(CallerIdentityTest, ThisProcessIsDescribedFromProc) {
  const CallerIdentity self = lookup_caller(cache_, static_cast<uint32_t>(getpid()));
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(self.image, exe);
  EXPECT_NE(self.creation, 0u);
  EXPECT_FALSE(self.is_shell);
}

}  // namespace
}  // namespace kxwin
