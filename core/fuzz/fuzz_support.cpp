/*
 * Gives every target one temporary folder for scratch paths, made on first use, plus whole-file
 * writes and offset reads for targets whose input is a file on disk; a failed write, or a stream
 * left bad by opening or seeking, aborts the run.
 */
#include "fuzz_support.h"

#include <fstream>
#include <iterator>

#include "testing/temp_dir.h"

namespace kx::fuzz {

std::string scratch_path(const std::string& name) {
  static testing::TempDir folder;
  return folder.file(name);
}

void write_whole_file(const std::string& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUZZ_CHECK(out.good());
}

std::vector<uint8_t> read_file_bytes(const std::string& path, uint64_t offset, size_t max) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  FUZZ_CHECK(in.good());
  std::vector<uint8_t> bytes;
  // Copies one byte at a time, stopping at the end of the file or at `max` bytes.
  for (std::istreambuf_iterator<char> it(in), end; it != end && bytes.size() < max; ++it)
    bytes.push_back(static_cast<uint8_t>(*it));
  return bytes;
}

}  // namespace kx::fuzz
