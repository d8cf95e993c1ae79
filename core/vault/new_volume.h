// The FAT volume every new container is made with.
#pragma once

#include "container/container.h"
#include "frame/result.h"

namespace kx {

inline constexpr char kDefaultVolumeLabel[] = "CORBALANT";
inline constexpr uint64_t kFormatCacheBlocks = 4096;

// Formats the container's data region with a labelled FAT volume (null label: the default),
// then unmounts and flushes, leaving the container closed to nothing but its own handle.
Result<void> format_new_volume(Container& container, const char* label);

}  // namespace kx
