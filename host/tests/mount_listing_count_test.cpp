// A listing reads the vault's change count before it reads the folder, so that a change landing
// between the two leaves the listing's attributes either changed or unused: the kernel must never
// cache, for a second, attributes from before a change the count already holds. The test lands a
// change at that moment, through the core as the window makes them, by wrapping the handlers'
// read of the count.
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using ListingCountTest = MountTest;

const FspFileSystemInterface* g_handlers = nullptr;
std::atomic<kx_fs*> g_grow_at_next_count{nullptr};
const std::string kGrown(5000, 'g');

// The handlers' own count, once "/g" grew to 5,000 bytes when the test asked for it.
uint64_t count_after_a_change(FspFileSystem* fs) {
  if (kx_fs* core = g_grow_at_next_count.exchange(nullptr)) {
    uint64_t handle = 0;
    size_t done = 0;
    if (kx_fs_open(core, "/g", KX_FS_O_WRITE, nullptr, &handle) == 0) {
      kx_fs_write(core, handle, 0, kGrown.data(), kGrown.size(), nullptr, &done);
      kx_fs_release(core, handle);
    }
  }
  return g_handlers->GetChangeCount(fs);
}

TEST_F(ListingCountTest, AChangeBetweenTheCountAndTheListingIsNeverCachedStale) {
  write_through_core(fs_, "/g", "0123456789");
  FspFileSystem* file_system = volume_->file_system;
  g_handlers = file_system->interface;
  FspFileSystemInterface wrapped = *g_handlers;
  wrapped.GetChangeCount = count_after_a_change;
  file_system->interface = &wrapped;
  g_grow_at_next_count = fs_;
  const ShellResult listed = sh("ls -l " + quoted(mount_dir()) + " > /dev/null && stat -c %s " + quoted(at("g")));
  file_system->interface = g_handlers;
  EXPECT_EQ(g_grow_at_next_count.load(), nullptr) << "the listing read the count";
  EXPECT_EQ(listed.out, std::to_string(kGrown.size()) + "\n");
}

}  // namespace
}  // namespace kxwin::testing
