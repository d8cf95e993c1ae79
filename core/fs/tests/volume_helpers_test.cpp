/*
 * Checks the volume's standalone helpers: which spellings count as the root path, how a FAT date
 * and time stamp becomes Unix time read as local time, and how each FAT engine result becomes a
 * Status with a message. The time tests compare against kx::testing::local_unix_time, and the
 * daylight-saving test sets TZ itself and restores it before it ends.
 */
#include "fs/volume_helpers.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "fs/fat/engine.h"
#include "fs/fat/port.h"
#include "testing/local_time.h"

namespace kx::kxfs {
namespace {

TEST(IsRootPath, OnlyTheRootForms) {
  EXPECT_TRUE(is_root_path(""));
  EXPECT_TRUE(is_root_path("/"));
  EXPECT_TRUE(is_root_path("\\"));
  // Only the empty path and a single separator are the root; a doubled separator is not.
  EXPECT_FALSE(is_root_path("//"));
  EXPECT_FALSE(is_root_path("/a"));
  EXPECT_FALSE(is_root_path("\\\\"));
}

TEST(FatTimeToUnix, ReadsTheStampAsLocalTime) {
  EXPECT_EQ(fat_time_to_unix(0, 0), 0);
  // A zero date gives 0 whatever the time field holds.
  EXPECT_EQ(fat_time_to_unix(0, 0xBF7D), 0);

  // 2024-03-05 14:07:08
  const uint16_t date = (44 << 9) | (3 << 5) | 5;
  // The hour sits in bits 11 to 15, the minute in bits 5 to 10 and seconds in two-second units in
  // bits 0 to 4, so 4 is 8 seconds.
  const uint16_t time = (14 << 11) | (7 << 5) | 4;
  EXPECT_EQ(fat_time_to_unix(date, time), kx::testing::local_unix_time(2024, 3, 5, 14, 7, 8));
}

// Stamps are converted an hour at a time; each must still agree with the platform's conversion of
// the whole stamp, on both sides of a daylight-saving change and at an hour's last second.
TEST(FatTimeToUnix, AgreesWithThePlatformAcrossDaylightSavingChanges) {
  const char* saved = std::getenv("TZ");
  // Copied because a later setenv may invalidate the pointer getenv returned.
  const std::string before = saved != nullptr ? saved : "";
  // POSIX rule for central European time: daylight time starts on the last Sunday of March at
  // 02:00 and ends on the last Sunday of October at 03:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  struct Stamp {
    int year, month, day, hour, minute, second;
  } stamps[] = {
      {2023, 3, 26, 1, 59, 58}, {2023, 3, 26, 3, 0, 0},  {2023, 3, 26, 3, 30, 10}, {2023, 10, 29, 3, 0, 0},
      {2023, 10, 29, 3, 59, 58}, {2023, 10, 29, 4, 1, 2}, {2023, 7, 1, 23, 59, 58}, {2023, 12, 31, 0, 0, 2},
  };
  for (const Stamp& s : stamps) {
    const uint16_t date = static_cast<uint16_t>(((s.year - 1980) << 9) | (s.month << 5) | s.day);
    // Seconds are halved for the two-second field; every stamp above has an even second, so
    // nothing is lost.
    const uint16_t time = static_cast<uint16_t>((s.hour << 11) | (s.minute << 5) | (s.second / 2));
    EXPECT_EQ(fat_time_to_unix(date, time),
              kx::testing::local_unix_time(s.year, s.month, s.day, s.hour, s.minute, s.second))
        << s.year << "-" << s.month << "-" << s.day << " " << s.hour << ":" << s.minute << ":" << s.second;
  }
  // TZ is restored, or removed if it was unset, so later tests run in the zone they started with.
  if (saved != nullptr) setenv("TZ", before.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(FresultToError, MapsEveryResult) {
  // Cleared first so the expected messages do not depend on a disk error recorded by earlier code.
  fat::clear_last_disk_error();
  struct Case {
    int result;
    Status status;
    const char* text;
  } cases[] = {
      {fat::FR_DISK_ERR, Status::Io, ": disk error"},
      {fat::FR_INT_ERR, Status::Corrupted, ": filesystem internal error"},
      {fat::FR_NOT_READY, Status::Io, ": device not ready"},
      {fat::FR_NO_FILE, Status::NotFound, ": no such file or directory"},
      {fat::FR_NO_PATH, Status::NotFound, ": no such file or directory"},
      {fat::FR_INVALID_NAME, Status::InvalidName, ": invalid name"},
      {fat::FR_DENIED, Status::NoSpace, ": denied (no space, directory full, or read-only)"},
      {fat::FR_EXIST, Status::Exists, ": already exists"},
      {fat::FR_INVALID_OBJECT, Status::InvalidArg, ": invalid file object"},
      {fat::FR_WRITE_PROTECTED, Status::ReadOnly, ": write protected"},
      {fat::FR_INVALID_DRIVE, Status::Internal, ": invalid drive"},
      {fat::FR_NOT_ENABLED, Status::NotMounted, ": volume not mounted"},
      {fat::FR_NO_FILESYSTEM, Status::Corrupted, ": no FAT filesystem found"},
      {fat::FR_MKFS_ABORTED, Status::InvalidArg, ": mkfs aborted (volume too small or bad parameters)"},
      {fat::FR_TIMEOUT, Status::Busy, ": timeout"},
      {fat::FR_LOCKED, Status::Busy, ": file is in use"},
      {fat::FR_NOT_ENOUGH_CORE, Status::OutOfMemory, ": out of memory"},
      {fat::FR_TOO_MANY_OPEN_FILES, Status::TooManyOpen, ": too many open files"},
      {fat::FR_INVALID_PARAMETER, Status::InvalidArg, ": invalid parameter"},
      {20, Status::Internal, ": unknown FAT engine error"},
      {25, Status::Internal, ": unknown FAT engine error"},
      {-1, Status::Internal, ": unknown FAT engine error"},
  };
  for (const Case& c : cases) {
    // Each message is the given context followed by the mapped text, as in "read: disk error".
    const Error e = fresult_to_error(c.result, "read");
    EXPECT_EQ(e.code, c.status) << c.result;
    EXPECT_EQ(e.message, std::string("read") + c.text) << c.result;
  }

  // FR_OK maps to Status::Ok with no message text.
  const Error ok = fresult_to_error(fat::FR_OK, "read");
  EXPECT_EQ(ok.code, Status::Ok);
  EXPECT_EQ(ok.message, "");
}

}  // namespace
}  // namespace kx::kxfs
