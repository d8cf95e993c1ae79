// Unix times of local calendar dates, as the FAT stamps read them.
#pragma once

#include <cstdint>
#include <ctime>

namespace kx::testing {

// The platform decides whether daylight saving applies, as it does for FAT stamps.
inline int64_t local_unix_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

}  // namespace kx::testing
