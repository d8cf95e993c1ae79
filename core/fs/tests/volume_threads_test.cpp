// Volumes used from many threads at once: the engine's one lock keeps every volume consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "volume_fixture.h"

namespace kx::kxfs::testing {
namespace {

TEST_F(VolumeTest, ThreadsOnTwoVolumesAtOnce) {
  // A second 8 MiB disk with its own volume, so that threads work on two volumes through the one
  // engine lock.
  auto disk = kx::testing::TestDisk::create(dir_.file("second.vault"), kx::testing::light_create_params(8u << 20));
  ASSERT_TRUE(disk.ok());
  auto second = Volume::format(disk.value().device(), "");
  ASSERT_TRUE(second.ok());
  // Even threads use the fixture's volume and odd ones the second, so /f0, /f2 and /f4 are on the
  // first and /f1, /f3 and /f5 on the second.
  Volume* volumes[] = {volume_.get(), second.value().get()};
  ASSERT_TRUE(volumes[0]->mkdir("/shared").ok());

  // Workers only count failures in one atomic counter; it is checked once, after every thread has
  // joined.
  std::atomic<int> failures{0};
  auto check = [&](bool ok) {
    if (!ok) ++failures;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      Volume& v = *volumes[t % 2];
      const std::string path = "/f" + std::to_string(t);
      auto id = v.open(path, kCreate);
      check(id.ok());
      if (!id.ok()) return;
      // Each round writes 3000 bytes at round * 3000, so 20 rounds leave 60000 bytes, the size
      // checked after the join.
      for (uint32_t round = 0; round < 20; ++round) {
        // The seed differs for each thread and round (thread 3, round 5 gives 305), so reading
        // back another writer's bytes would not match.
        const std::vector<uint8_t> data = pattern(3000, t * 100 + round);
        check(v.write(id.value(), round * 3000, data).ok());
        std::vector<uint8_t> back(3000);
        auto got = v.read(id.value(), round * 3000, back);
        check(got.ok() && back == data);
      }
      check(v.close(id.value()).ok());
    });
  }
  // Meanwhile names change and listings are read on the first volume.
  threads.emplace_back([&] {
    // Each pass leaves one folder m<i>, so /shared ends with 20 names.
    for (int i = 0; i < 20; ++i) {
      const std::string a = "/shared/n" + std::to_string(i), b = "/shared/m" + std::to_string(i);
      check(volumes[0]->mkdir(a).ok());
      check(volumes[0]->rename(a, b).ok());
      check(volumes[0]->readdir("/shared").ok());
      check(volumes[0]->statfs().ok());
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names("/shared").size(), 20u);
  for (int t = 0; t < 6; ++t) {
    auto st = volumes[t % 2]->stat("/f" + std::to_string(t));
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value().size, 60000u);
  }
  // The second volume is let go before its disk is closed.
  second.value().reset();
  disk.value().close();
}

}  // namespace
}  // namespace kx::kxfs::testing
