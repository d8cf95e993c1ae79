// Copies the plaintext of a test container's data region to an image file and back through its
// block device, so independent tools can check what the FAT engine wrote and the engine can mount
// what they made. Byte 0 of the image is byte 0 of the data region.
#pragma once

#include <string>

#include "testing/test_container.h"

namespace kx::testing {

// Writes the whole data region to `image` (made or replaced). Blocks whose records the container
// file does not hold read as zeros and are skipped, so large sparse regions copy quickly; zero
// stretches stay holes in the image.
Result<void> export_image(TestDisk& disk, const std::string& image);

// Makes the data region hold `image`, which must not be larger: the region is first trimmed, so it
// reads as zeros, then the image's data is written.
Result<void> import_image(const std::string& image, TestDisk& disk);

}  // namespace kx::testing
