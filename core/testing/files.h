// Whole-file access for tests that inspect or damage what the library wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx::testing {

std::vector<uint8_t> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kx::testing
