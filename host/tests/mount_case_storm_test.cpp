// Two programs in one folder creating and renaming names spelt in random cases: the mount answers
// every request, so the storm ends. Were the mount to wait for good, a watchdog aborts the
// connection so that the programs return and the test fails rather than hang the suite.
//
// KX_STORM_SECONDS (default 3) sets the run.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using CaseStormTest = MountTest;

// Ends every request of the FUSE connection that serves `dev` and every one to come. The
// connections' folder shows only once its own file system is mounted.
void abort_connection(dev_t dev) {
  const std::string connections = "/sys/fs/fuse/connections";
  const std::string abort = connections + "/" + std::to_string(minor(dev)) + "/abort";
  if (access(abort.c_str(), W_OK) != 0) sh("mount -t fusectl fusectl " + connections);
  std::ofstream(abort) << "1";
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(CaseStormTest, CreatesAndRenamesUnderMixedCaseNamesEnd) {
  const char* env = std::getenv("KX_STORM_SECONDS");
  const double seconds = env != nullptr && *env != '\0' ? std::atof(env) : 3;
  struct stat mount_stat{};
  ASSERT_EQ(stat(mount_dir().c_str(), &mount_stat), 0);
  const std::string storm = std::string(KX_CASE_STORM) + " " + quoted(mount_dir()) + " " + std::to_string(seconds);
  auto run = std::async(std::launch::async, [storm] { return sh(storm + " 1 & " + storm + " 2 & wait"); });
  // Far beyond the run's own length, also under a sanitizer on a loaded machine.
  const auto limit = std::chrono::seconds(static_cast<long>(seconds) + 60);
  const bool ended = run.wait_for(limit) == std::future_status::ready;
  if (!ended) abort_connection(mount_stat.st_dev);
  const ShellResult result = run.get();
  if (!ended) {
    // The mount's own thread still waits, and with it the unmount: end the suite here, failed.
    ADD_FAILURE() << "the storm waited for the mount for good; the connection was aborted: " << result.out;
    force_unmount(mount_dir());
    std::fflush(nullptr);
    _exit(1);
  }
  std::printf("%s", result.out.c_str());
  // Whatever spelling it uses, a create never finds the name missing and a rename of a file that
  // exists is made. The kernel retries an open answered "stale" once; in a storm the retry may meet
  // another rename of the name and fail as well (1 create in about 900 under ASan, none in release).
  for (const std::string none : {" create_enoent=0 ", " rename_errors=0\n"})
    EXPECT_EQ(occurrences(result.out, none), 2) << none << ": " << result.out;
}

}  // namespace
}  // namespace kxwin::testing
