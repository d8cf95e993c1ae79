// What the fuzz targets share: property checks, and a scratch folder for the targets whose input is
// a file on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/secure_memory.h"
#include "frame/result.h"

// A broken property aborts, so libFuzzer keeps the input that broke it as a crash artifact.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace kx::fuzz {

// The value of a step that must succeed for the run to test anything.
template <typename T>
T value_of(Result<T> result) {
  FUZZ_CHECK(result.ok());
  return std::move(result).value();
}

inline ByteView text_bytes(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A path in this process's scratch folder (below TMPDIR), removed with the folder at exit.
std::string scratch_path(const std::string& name);

// Replaces the file's whole content; a failure aborts, since the run would test nothing.
void write_whole_file(const std::string& path, ByteView bytes);
// Up to `max` bytes from `offset` (fewer at the end of the file).
std::vector<uint8_t> read_file_bytes(const std::string& path, uint64_t offset = 0, size_t max = SIZE_MAX);

}  // namespace kx::fuzz
