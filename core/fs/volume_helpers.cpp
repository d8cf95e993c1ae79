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

int64_t fat_time_to_unix(uint16_t date, uint16_t time) {
  if (date == 0) return 0;
  struct tm t {};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 63;
  t.tm_sec = (time & 31) * 2;
  t.tm_isdst = -1;  // the platform decides whether daylight saving applied
  return static_cast<int64_t>(std::mktime(&t));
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
