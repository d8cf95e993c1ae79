#include "fs/volume_helpers.h"

#include <ctime>

#include "fs/fat/engine.h"
#include "fs/fat/port.h"

namespace kx::kxfs {
namespace {

struct ResultText {
  Status status;
  const char* text;
};

// Indexed by engine result; FR_OK and FR_DISK_ERR are handled apart.
constexpr ResultText kResultTexts[] = {
    {Status::Ok, ""},
    {Status::Io, ": disk error"},
    {Status::Corrupted, ": filesystem internal error"},
    {Status::Io, ": device not ready"},
    {Status::NotFound, ": no such file or directory"},
    {Status::NotFound, ": no such file or directory"},
    {Status::InvalidName, ": invalid name"},
    {Status::NoSpace, ": denied (no space, directory full, or read-only)"},
    {Status::Exists, ": already exists"},
    {Status::InvalidArg, ": invalid file object"},
    {Status::ReadOnly, ": write protected"},
    {Status::Internal, ": invalid drive"},
    {Status::NotMounted, ": volume not mounted"},
    {Status::Corrupted, ": no FAT filesystem found"},
    {Status::InvalidArg, ": mkfs aborted (volume too small or bad parameters)"},
    {Status::Busy, ": timeout"},
    {Status::Busy, ": file is in use"},
    {Status::OutOfMemory, ": out of memory"},
    {Status::TooManyOpen, ": too many open files"},
    {Status::InvalidArg, ": invalid parameter"},
};

}  // namespace

bool is_root_path(std::string_view path) { return path.empty() || path == "/" || path == "\\"; }

namespace {

// mktime reads the zone file's status on every call (glibc checks whether it changed), which cost
// every stat a system call. The local hours it converted are remembered per thread for a minute:
// offsets change only at whole hours, and a zone changed meanwhile is seen within the minute.
int64_t hour_to_unix(uint16_t date, unsigned hour) {
  struct Memo {
    uint32_t key = 0;  // date << 5 | hour, plus one; 0 is empty
    int64_t start = 0;
  };
  constexpr size_t kSlots = 256;
  thread_local Memo memo[kSlots];
  thread_local int64_t minute = -1;
  const int64_t now_minute = static_cast<int64_t>(std::time(nullptr)) / 60;
  if (now_minute != minute) {
    for (Memo& m : memo) m = Memo{};
    minute = now_minute;
  }
  const uint32_t key = ((uint32_t{date} << 5) | hour) + 1;
  Memo& slot = memo[key % kSlots];
  if (slot.key == key) return slot.start;
  struct tm t {};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = static_cast<int>(hour);
  t.tm_isdst = -1;  // the platform decides whether daylight saving applied
  slot = Memo{key, static_cast<int64_t>(std::mktime(&t))};
  return slot.start;
}

}  // namespace

int64_t fat_time_to_unix(uint16_t date, uint16_t time) {
  if (date == 0) return 0;
  const int64_t minutes = (time >> 5) & 63, seconds = (time & 31) * 2;
  return hour_to_unix(date, time >> 11) + minutes * 60 + seconds;
}

Error fresult_to_error(int result, const std::string& word) {
  if (result == fat::FR_OK) return Error(Status::Ok, "");
  if (result == fat::FR_DISK_ERR) {
    if (const Error* disk = fat::last_disk_error()) return Error(disk->code, word + ": " + disk->message);
  }
  if (result < 0 || result >= static_cast<int>(std::size(kResultTexts))) {
    return Error(Status::Internal, word + ": unknown FAT engine error");
  }
  const ResultText& r = kResultTexts[result];
  return Error(r.status, word + r.text);
}

}  // namespace kx::kxfs
