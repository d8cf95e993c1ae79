// A Unix time as local calendar time in a strftime format.
#pragma once

#include <cstdint>
#include <string>

namespace CorbalantApp {

// Empty when the time cannot be converted.
std::string LocalTimeText(int64_t unixSeconds, const char* format);

}  // namespace CorbalantApp
