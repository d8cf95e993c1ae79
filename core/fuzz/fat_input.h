// The input of the fat_volume target, shared with the seed maker: a sparse image of the volume,
// as runs of {uint32 little-endian byte offset, uint16 little-endian length, that many bytes}. The
// rest of the data region reads as zeros, so a few runs stand for a whole FAT32 volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "crypto/secure_memory.h"
#include "util/coding.h"

namespace kx::fuzz::fat_input {

// The data region the target mounts: 4096-byte blocks, one sector each, room for FAT32.
inline constexpr uint32_t kBlockSize = 4096;
inline constexpr uint64_t kRegionBytes = 300ull << 20;

inline constexpr size_t kRunHeader = 6;

// Calls `put` for each run in turn; a run cut short by the end of the input keeps what it has.
inline void for_each_run(ByteView input, const std::function<void(uint64_t offset, ByteView bytes)>& put) {
  size_t pos = 0;
  while (pos + kRunHeader <= input.size()) {
    const uint64_t offset = load_le32(input.data() + pos);
    const size_t length = std::min<size_t>(load_le16(input.data() + pos + 4), input.size() - pos - kRunHeader);
    put(offset, input.subspan(pos + kRunHeader, length));
    pos += kRunHeader + length;
  }
}

inline void append_run(std::vector<uint8_t>& input, uint32_t offset, ByteView bytes) {
  uint8_t header[kRunHeader];
  store_le32(header, offset);
  store_le16(header + 4, static_cast<uint16_t>(bytes.size()));
  input.insert(input.end(), header, header + kRunHeader);
  input.insert(input.end(), bytes.begin(), bytes.end());
}

}  // namespace kx::fuzz::fat_input
