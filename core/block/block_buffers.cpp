/*
 * Hands out block-sized buffers carved from locked slabs of slab_blocks each, recycling returned
 * buffers through a spare list. The destructor frees whole slabs.
 */
#include "block/block_buffers.h"

#include "crypto/secure_memory.h"

namespace kx {

BlockBuffers::BlockBuffers(size_t block_size, size_t slab_blocks)
    : block_size_(block_size), slab_blocks_(slab_blocks) {}

BlockBuffers::~BlockBuffers() {
  for (uint8_t* slab : slabs_) secure_free(slab, block_size_ * slab_blocks_);
}

Result<uint8_t*> BlockBuffers::take() {
  if (spare_.empty()) {
    // Fresh locked pages are already zero.
    auto* slab = static_cast<uint8_t*>(secure_alloc(block_size_ * slab_blocks_));
    if (slab == nullptr) return Error{Status::OutOfMemory, "out of memory"};
    slabs_.push_back(slab);
    // The slab's buffers are pushed in reverse, so takes run upward: slab+0 first, then
    // slab+block_size.
    for (size_t i = slab_blocks_; i-- > 0;) spare_.push_back(slab + i * block_size_);
  }
  uint8_t* buffer = spare_.back();
  spare_.pop_back();
  return buffer;
}

void BlockBuffers::give_back(uint8_t* buffer) {
  secure_zero(buffer, block_size_);
  spare_.push_back(buffer);
}

}  // namespace kx
