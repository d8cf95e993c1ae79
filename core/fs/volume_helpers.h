// Helpers every volume operation shares: the root test, FAT stamps as Unix time, and engine
// results as errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/result.h"

namespace kx::kxfs {

// True for "", "/" and a lone backslash.
bool is_root_path(std::string_view path);

// A FAT date and time as Unix seconds, read as local time; date 0 gives 0.
int64_t fat_time_to_unix(uint16_t date, uint16_t time);

// An engine result as an error: the operation word, ": " and the result's text. A disk error
// carries the block device's own failure when this thread's record holds one.
Error fresult_to_error(int result, const std::string& word);

}  // namespace kx::kxfs
