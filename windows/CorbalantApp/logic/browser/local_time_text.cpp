/*
 * Formats Unix seconds as local calendar time.
 */
#include "logic/browser/local_time_text.h"

#include <ctime>

namespace CorbalantApp {

std::string LocalTimeText(int64_t unixSeconds, const char* format) {
  const auto seconds = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[64];
  // strftime gives 0 when the text would not fit in 64 bytes, so the result is then empty.
  const size_t length = strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace CorbalantApp
