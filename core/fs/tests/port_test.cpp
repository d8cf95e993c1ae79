/*
 * Checks the glue between the FAT engine's disk_* calls and a BlockDevice. acquire_fat_slot binds
 * a device to one of a fixed table of drive numbers, and the disk_* functions reach the device
 * through that number. The slot table and the failure record read by last_disk_error outlive a
 * single test, so TearDown clears injected faults and the record and frees every drive the fixture
 * acquired. The tests cover slot exhaustion and reuse, reported geometry, multi-sector transfers,
 * trim by whole device blocks, read-only containers, recorded device failures, the 16 TiB limit
 * and FAT timestamp packing.
 */
#include "fs/fat/port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "fs/fat/engine.h"
#include "fs/volume_helpers.h"
#include "platform/file_faults.h"
#include "testing/local_time.h"
#include "testing/temp_dir.h"
#include "testing/test_container.h"

namespace kx::fat {
namespace {

using kx::testing::TestDisk;

class PortTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::clear_file_faults();
    clear_last_disk_error();
    for (int drive : drives_) release_fat_slot(drive);
  }

  TestDisk make_disk(const std::string& name, uint64_t size_bytes, uint32_t block_size) {
    auto disk = TestDisk::create(dir_.file(name), kx::testing::light_create_params(size_bytes, block_size));
    EXPECT_TRUE(disk.ok()) << disk.error().message;
    return std::move(disk).value();
  }

  // Returns the drive as uint8_t, the type the disk_* calls take, and remembers it so TearDown can
  // free it.
  uint8_t acquire(BlockDevice& device) {
    auto drive = acquire_fat_slot(&device);
    EXPECT_TRUE(drive.ok());
    drives_.push_back(drive.value());
    return static_cast<uint8_t>(drive.value());
  }

  kx::testing::TempDir dir_;
  std::vector<int> drives_;
};

TEST_F(PortTest, EightSlotsThenExhaustionAndReuse) {
  TestDisk disk = make_disk("a.vault", 1u << 20, 16384);
  // Slots are handed out lowest first, so the eight acquisitions get drives 0 to 7.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(acquire(disk.device()), i);
  auto ninth = acquire_fat_slot(&disk.device());
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error().code, Status::TooManyOpen);
  EXPECT_EQ(ninth.error().message, "all FAT volume slots in use");

  // Numbers outside 0 to 7 free nothing, so the table stays full.
  release_fat_slot(-1);
  release_fat_slot(8);
  EXPECT_FALSE(acquire_fat_slot(&disk.device()).ok());

  release_fat_slot(5);
  EXPECT_EQ(disk_status(5), STA_NOINIT);
  // Slot 5 is the only free slot, so it is the one handed back.
  auto again = acquire_fat_slot(&disk.device());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), 5);
}

TEST_F(PortTest, DrivesOutOfRangeOrEmptyAreNotReady) {
  uint8_t sector[kSectorSize];
  // Drive 3 is in range but unbound in this test, while 8 and 255 lie past the table. None of
  // these calls records a disk error.
  for (uint8_t drive : {uint8_t{3}, uint8_t{8}, uint8_t{255}}) {
    EXPECT_EQ(disk_initialize(drive), STA_NOINIT);
    EXPECT_EQ(disk_status(drive), STA_NOINIT);
    EXPECT_EQ(disk_read(drive, sector, 0, 1), RES_NOTRDY);
    EXPECT_EQ(disk_write(drive, sector, 0, 1), RES_NOTRDY);
    EXPECT_EQ(disk_ioctl(drive, CTRL_SYNC, nullptr), RES_NOTRDY);
  }
  EXPECT_EQ(last_disk_error(), nullptr);
}

TEST_F(PortTest, ReportsGeometryOfTheDevice) {
  TestDisk disk = make_disk("a.vault", 1u << 30, 65536);  // 16384 blocks of 64 KiB
  const uint8_t drive = acquire(disk.device());
  EXPECT_EQ(disk_initialize(drive), 0);
  EXPECT_EQ(disk_status(drive), 0);
  uint32_t count = 0, block = 0;
  uint16_t size = 0;
  ASSERT_EQ(disk_ioctl(drive, GET_SECTOR_COUNT, &count), RES_OK);
  ASSERT_EQ(disk_ioctl(drive, GET_SECTOR_SIZE, &size), RES_OK);
  ASSERT_EQ(disk_ioctl(drive, GET_BLOCK_SIZE, &block), RES_OK);
  // 1 GiB / 4096-byte sectors = 262144 sectors, and 65536 / 4096 = 16 sectors per device block,
  // which is reported as the block size.
  EXPECT_EQ(count, 262144u);
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(block, 16u);
  // An unknown control code is a parameter error.
  EXPECT_EQ(disk_ioctl(drive, 99, nullptr), RES_PARERR);
}

TEST_F(PortTest, SectorRunsReadAndWriteAsOneTransfer) {
  TestDisk disk = make_disk("a.vault", 1u << 20, 16384);
  const uint8_t drive = acquire(disk.device());
  std::vector<uint8_t> data(3 * kSectorSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(disk_write(drive, data.data(), 5, 3), RES_OK);
  std::vector<uint8_t> back(3 * kSectorSize);
  ASSERT_EQ(disk_read(drive, back.data(), 5, 3), RES_OK);
  EXPECT_EQ(back, data);
  std::vector<uint8_t> raw(kSectorSize);
  // Sector n sits at byte n * kSectorSize of the device, with no offset, so device sector 6 holds
  // the second sector written.
  ASSERT_TRUE(disk.device().read(6 * kSectorSize, raw).ok());
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), data.begin() + kSectorSize));
}

// With 64 KiB blocks of 16 sectors, block k spans sectors 16k to 16k+15, and the trim range
// includes both ends. Only blocks the range covers wholly are released and read back with a zero
// first byte. For example, 17 to 47 covers block 2 (sectors 32 to 47) but only part of block 1, so
// block 1 keeps its 0xAB bytes.
TEST_F(PortTest, TrimReleasesOnlyWholeDeviceBlocks) {
  struct Case {
    uint32_t first, last;
    std::vector<bool> released;  // blocks 0 to 3
  } cases[] = {
      {16, 47, {false, true, true, false}},
      {17, 47, {false, false, true, false}},
      {17, 30, {false, false, false, false}},
      {0, 63, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    // Each case gets its own container, named after its range.
    TestDisk disk = make_disk("t" + std::to_string(c.first) + "-" + std::to_string(c.last), 4 * 65536, 65536);
    const uint8_t drive = acquire(disk.device());
    const std::vector<uint8_t> ones(4 * 65536, 0xAB);
    ASSERT_TRUE(disk.device().write(0, ones).ok());
    uint32_t range[2] = {c.first, c.last};
    EXPECT_EQ(disk_ioctl(drive, CTRL_TRIM, range), RES_OK);
    for (uint32_t b = 0; b < 4; ++b) {
      std::vector<uint8_t> block(65536);
      ASSERT_TRUE(disk.device().read(uint64_t{b} * 65536, block).ok());
      EXPECT_EQ(block[0], c.released[b] ? 0 : 0xAB) << c.first << "-" << c.last << " block " << b;
    }
  }
}

TEST_F(PortTest, ReadOnlyContainerRefusesWrites) {
  const std::string path = dir_.file("ro.vault");
  // The container is created and closed first so it can be reopened read-only.
  make_disk("ro.vault", 1u << 20, 16384).close();
  OpenOptions options;
  options.read_only = true;
  auto disk = TestDisk::open(path, options);
  ASSERT_TRUE(disk.ok());
  const uint8_t drive = acquire(disk.value().device());
  EXPECT_EQ(disk_initialize(drive), 0);
  EXPECT_EQ(disk_status(drive), STA_PROTECT);
  uint8_t sector[kSectorSize] = {};
  // The write is refused as write-protected without being recorded as a device error, and reads
  // still work.
  EXPECT_EQ(disk_write(drive, sector, 0, 1), RES_WRPRT);
  EXPECT_EQ(disk_read(drive, sector, 0, 1), RES_OK);
  EXPECT_EQ(last_disk_error(), nullptr);
}

TEST_F(PortTest, DeviceFailuresAreRecordedForTheThread) {
  TestDisk disk = make_disk("a.vault", 1u << 20, 16384);
  const uint8_t drive = acquire(disk.device());
  uint8_t sector[kSectorSize];
  // The injected EIO on reads makes this read fail.
  platform::inject_file_fault(platform::FileOp::Read, 1, EIO);
  EXPECT_EQ(disk_read(drive, sector, 40, 1), RES_ERROR);
  const Error* recorded = last_disk_error();
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->code, Status::Io);
  const Error mapped = kxfs::fresult_to_error(FR_DISK_ERR, "read");
  EXPECT_EQ(mapped.code, Status::Io);
  // fresult_to_error builds FR_DISK_ERR's message from the operation name and the recorded device
  // failure.
  EXPECT_EQ(mapped.message, "read: " + recorded->message);

  // A success leaves the record alone; the next operation starts by emptying it.
  EXPECT_EQ(disk_read(drive, sector, 40, 1), RES_OK);
  EXPECT_NE(last_disk_error(), nullptr);
  clear_last_disk_error();
  const Error later = kxfs::fresult_to_error(FR_DISK_ERR, "read");
  EXPECT_EQ(later.code, Status::Io);
  // With no record, the generic disk error text is used.
  EXPECT_EQ(later.message, "read: disk error");
}

TEST_F(PortTest, DataRegionsOf16TiBAreRefused) {
  // A sparse container with 2^32 sectors of data; tmpfs holds such a file, ext4 does not.
  const std::string shm = "/dev/shm";
  if (!std::filesystem::is_directory(shm)) GTEST_SKIP() << "no /dev/shm for a 16 TiB sparse container";
  // The process id keeps concurrent runs from sharing the file.
  const std::string path = shm + "/kxtest-fat-16tib-" + std::to_string(::getpid()) + ".vault";
  auto disk = TestDisk::create(path, kx::testing::light_create_params(uint64_t{1} << 44, 1u << 20));
  if (!disk.ok()) GTEST_SKIP() << "cannot create a 16 TiB sparse container: " << disk.error().message;
  auto drive = acquire_fat_slot(&disk.value().device());
  // The container is closed and removed before any assertion, so a failed check does not leave the
  // sparse file in /dev/shm.
  disk.value().close();
  std::filesystem::remove(path);
  ASSERT_FALSE(drive.ok());
  EXPECT_EQ(drive.error().code, Status::InvalidArg);
  EXPECT_NE(drive.error().message.find("16 TiB"), std::string::npos);
}

TEST(FatTime, PacksLocalTimeAndClampsTheEnds) {
  const auto local = kx::testing::local_unix_time;
  // FAT packs the year minus 1980 in bits 25 to 31, the month in 21 to 24, the day in 16 to 20,
  // the hour in 11 to 15, the minute in 5 to 10 and the seconds divided by 2 in 0 to 4. A time
  // before 1980 clamps to 0x00210000, which is year 0, month 1, day 1, midnight.
  EXPECT_EQ(fattime_from_unix(local(1979, 12, 31, 23, 0, 0)), 0x00210000u);
  const uint32_t t = fattime_from_unix(local(2024, 3, 5, 14, 7, 9));
  EXPECT_EQ(t >> 25, 44u);
  EXPECT_EQ((t >> 21) & 15, 3u);
  EXPECT_EQ((t >> 16) & 31, 5u);
  EXPECT_EQ((t >> 11) & 31, 14u);
  EXPECT_EQ((t >> 5) & 63, 7u);
  // 9 seconds is stored as 4, so an odd second is dropped.
  EXPECT_EQ(t & 31, 4u);
  // The latest FAT time is 2107-12-31 23:59:58 (29 × 2 seconds), and any later time clamps to it.
  const uint32_t last = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  EXPECT_EQ(fattime_from_unix(local(2107, 12, 31, 23, 59, 59)), last);
  EXPECT_EQ(fattime_from_unix(local(2108, 1, 1, 0, 0, 0)), last);
  EXPECT_EQ(fattime_from_unix(local(3000, 6, 1, 12, 0, 0)), last);
  EXPECT_EQ(fattime_from_unix(INT64_MAX), 0x00210000u);  // cannot be converted
  // get_fattime packs the current time, which the test expects to lie past the 1980 floor.
  EXPECT_NE(get_fattime(), 0x00210000u);
}

}  // namespace
}  // namespace kx::fat
