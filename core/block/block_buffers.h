// Locked, wiped memory for the block device's cache: one buffer per cached block, carved from
// slabs that are mapped as the cache grows, so a cold cache does not map and lock every block alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/result.h"

namespace kx {

class BlockBuffers {
 public:
  BlockBuffers(size_t block_size, size_t slab_blocks);
  ~BlockBuffers();  // every slab wiped and released
  BlockBuffers(const BlockBuffers&) = delete;
  BlockBuffers& operator=(const BlockBuffers&) = delete;

  // A zeroed buffer of one block.
  Result<uint8_t*> take();
  // Wipes the buffer and keeps it for the next take.
  void give_back(uint8_t* buffer);

 private:
  size_t block_size_;
  size_t slab_blocks_;
  std::vector<uint8_t*> slabs_;
  std::vector<uint8_t*> spare_;
};

}  // namespace kx
