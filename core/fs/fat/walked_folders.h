// The folders recent path walks went through to their last segment, so that the next walk through
// the same folder starts there instead of at the root: a tree walk or removal works folder by
// folder, deep below the root. In memory only, keyed by the path as spelt; forgotten whenever a
// folder may have moved or gone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/fat/engine.h"

namespace kx::fat {

// The rest of `path` after the longest remembered folder it begins with, *sclust set to that
// folder; `path` unchanged when none is remembered or nothing would be left to walk.
const char* skip_walked_folder(const FATFS* fs, const char* path, uint32_t* sclust);
// The first `length` bytes of `path`, which end with separators, name the folder at sclust.
void remember_walked_folder(const FATFS* fs, const char* path, size_t length, uint32_t sclust);
// After a rename or a folder's removal, and when the volume is mounted or let go.
void forget_walked_folders(const FATFS* fs);

}  // namespace kx::fat
