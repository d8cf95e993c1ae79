// A few bytes written into the middle of a synced file, cut short after every one of the write's
// writes to the container file in turn (and once more with that write torn, as a killed process
// leaves it): whatever moment the process dies, the bytes the write did not change read as the
// last sync left them, at every block size. The sector the bytes land in is read, changed and
// written back whole, and where a sector is a whole block that must not count as a block written
// whole with new data.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine_disk.h"
#include "platform/file_faults.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::EngineDisk;

constexpr uint32_t kPatchSize = 100;
constexpr uint64_t kMaxCuts = 40;

struct Patch {
  const char* name;
  uint32_t block_size;
  uint32_t file_size;
  uint32_t at;
};
void PrintTo(const Patch& p, std::ostream* os) { *os << p.name; }

const Patch kPatches[] = {
    // Inside the file's second 4 KiB sector.
    {"InsideTheFile4KiB", 4096, 12288, 4196},
    {"InsideTheFile16KiB", 16384, 12288, 4196},
    // In the file's last sector, which it fills only in part: the sector must not count as one
    // lying past the end of the file, whose bytes nothing stored, also when the write starts it.
    {"InTheLastSectorFilledInPart4KiB", 4096, 12288 + 300, 12288 + 100},
    {"AtTheStartOfTheLastSectorFilledInPart4KiB", 4096, 12288 + 300, 12288},
};

class CutPatchTest : public ::testing::TestWithParam<Patch> {
 protected:
  void SetUp() override {
    auto disk = EngineDisk::create(template_, testing::DiskSpec{8u << 20, GetParam().block_size, 64});
    ASSERT_EQ(disk->format(), FR_OK);
    ASSERT_EQ(disk->mount(), FR_OK);
    ASSERT_EQ(testing::write_file(disk->path("/synced.bin"), std::vector<uint8_t>(GetParam().file_size, 'A')), FR_OK);
  }
  void TearDown() override { platform::clear_file_faults(); }

  static FRESULT patch(EngineDisk& disk) {
    auto fil = std::make_unique<FIL>();
    FRESULT res = f_open(fil.get(), disk.path("/synced.bin").c_str(), FA_WRITE);
    if (res != FR_OK) return res;
    const std::vector<uint8_t> bytes(kPatchSize, 'B');
    uint32_t written = 0;
    res = f_lseek(fil.get(), GetParam().at);
    if (res == FR_OK) res = f_write(fil.get(), bytes.data(), kPatchSize, &written);
    const FRESULT closed = f_close(fil.get());
    return res != FR_OK ? res : closed;
  }

  void cut_after_every_write(bool torn) {
    uint64_t survivors = 0;
    bool crashed = true;
    for (; crashed && survivors < kMaxCuts; ++survivors) {
      SCOPED_TRACE(::testing::Message() << (torn ? "torn" : "cut") << " after " << survivors << " writes");
      crashed = testing::cut_short(template_, work_, survivors, torn, [](EngineDisk& disk) { patch(disk); });

      auto disk = EngineDisk::open(work_);
      ASSERT_EQ(disk->mount(), FR_OK);
      std::vector<uint8_t> read;
      ASSERT_EQ(testing::read_file(disk->path("/synced.bin"), &read), FR_OK);
      ASSERT_EQ(read.size(), GetParam().file_size);
      const auto patched = read.begin() + GetParam().at;
      EXPECT_TRUE(std::all_of(patched, patched + kPatchSize, [&](uint8_t b) { return b == *patched; }) &&
                  (*patched == 'A' || *patched == 'B'))
          << "the patch is neither there nor not";
      std::fill(patched, patched + kPatchSize, 'A');
      const auto changed = std::find_if(read.begin(), read.end(), [](uint8_t b) { return b != 'A'; });
      EXPECT_TRUE(changed == read.end()) << "byte " << (changed - read.begin()) << " is no longer as synced";
      if (HasFailure()) return;
    }
    EXPECT_GT(survivors, 2u) << "the patch wrote nothing";
    EXPECT_FALSE(crashed) << "the patch was still writing after " << kMaxCuts << " writes";
  }

  kx::testing::TempDir dir_;
  std::string template_ = dir_.file("template.vault");
  std::string work_ = dir_.file("work.vault");
};

TEST_P(CutPatchTest, EveryCutKeepsTheBytesAroundThePatch) { cut_after_every_write(false); }

TEST_P(CutPatchTest, EveryTornWriteKeepsTheBytesAroundThePatch) { cut_after_every_write(true); }

INSTANTIATE_TEST_SUITE_P(Patches, CutPatchTest, ::testing::ValuesIn(kPatches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::fat
