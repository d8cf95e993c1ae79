// A file saved by atomic replace (write a temporary file, fsync, close, rename it over the name)
// while other programs open, stat and read it, as editors and package managers save: a descriptor
// keeps reading and stating the version it opened, and an open of the name finds a whole version.
//
// KX_REPLACE_SECONDS (default 3) and KX_REPLACE_READERS (default 2) set the run; it prints its
// counts (atomic_replace/atomic_replace.cpp says what each one counts).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using ReplaceTest = MountTest;

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::map<std::string, long> counts_of(const std::string& line) {
  std::map<std::string, long> counts;
  std::istringstream in(line);
  std::string pair;
  while (in >> pair) {
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) counts[pair.substr(0, eq)] = std::strtol(pair.c_str() + eq + 1, nullptr, 10);
  }
  return counts;
}

// An open that races a replace may still meet FUSE's own "stale file handle" (the kernel retries
// it once), rarely enough that a run of a few seconds says nothing of it: the counts show it.
TEST_F(ReplaceTest, ReadersOfAFileReplacedInALoopReadWholeVersionsWithoutAnError) {
  const ShellResult run = sh(std::string(KX_ATOMIC_REPLACE) + " " + quoted(mount_dir()) + " " +
                             setting("KX_REPLACE_SECONDS", "3") + " " + setting("KX_REPLACE_READERS", "2"));
  ASSERT_EQ(run.code, 0) << run.out;
  std::printf("%s", run.out.c_str());
  std::map<std::string, long> counts = counts_of(run.out);
  EXPECT_GT(counts["versions"], 0) << run.out;
  EXPECT_GT(counts["opens"], 0) << run.out;
  for (const char* none : {"writer_errors", "read_errors", "fstat_errors", "torn", "open_enoent", "open_other"})
    EXPECT_EQ(counts[none], 0) << none << ": " << run.out;
  EXPECT_EQ(core_listing_after_release(fs_, {"live"}), std::vector<std::string>{"live"}) << "nothing set aside is left";
}

}  // namespace
}  // namespace kxwin::testing
