// Whole-file access for tests that inspect or damage what the library wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/result.h"

namespace kx::testing {

std::vector<uint8_t> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Calls visit(begin, end) for each stretch of [0, size) of the file that is not a hole, in order.
Result<void> for_each_data_extent(const std::string& path, uint64_t size,
                                  const std::function<Result<void>(uint64_t, uint64_t)>& visit);

// Copies a file; its holes stay holes, so copies of large sparse containers are quick.
Result<void> copy_sparse(const std::string& from, const std::string& to);

}  // namespace kx::testing
