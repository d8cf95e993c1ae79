// A listing reads the vault's change count before it reads the folder, so that a change landing
// between the two leaves the listing's attributes either changed or unused: the kernel must never
// cache, for a second, attributes from before a change the count already holds. The test lands a
// change at that moment, through the core as the window makes them.
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "mount/change_count_seam.h"
#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using ListingCountTest = MountTest;

std::atomic<kx_fs*> g_grow_at_next_count{nullptr};
const std::string kGrown(5000, 'g');

// Grows "/g" to 5,000 bytes through the core the first time the mount reads the count.
void grow_once() {
  kx_fs* core = g_grow_at_next_count.exchange(nullptr);
  if (core == nullptr) return;
  uint64_t handle = 0;
  size_t done = 0;
  if (kx_fs_open(core, "/g", KX_FS_O_WRITE, nullptr, &handle) != 0) return;
  kx_fs_write(core, handle, 0, kGrown.data(), kGrown.size(), nullptr, &done);
  kx_fs_release(core, handle);
}

TEST_F(ListingCountTest, AChangeBetweenTheCountAndTheListingIsNeverCachedStale) {
  write_through_core(fs_, "/g", "0123456789");
  g_grow_at_next_count = fs_;
  set_before_change_count(grow_once);
  const ShellResult listed = sh("ls -l " + quoted(mount_dir()) + " > /dev/null && stat -c %s " + quoted(at("g")));
  set_before_change_count(nullptr);
  EXPECT_EQ(g_grow_at_next_count.load(), nullptr) << "the listing read the count";
  EXPECT_EQ(listed.out, std::to_string(kGrown.size()) + "\n");
}

}  // namespace
}  // namespace kxwin::testing
