// The byte-addressed view of one container's data region: an LRU cache of decrypted blocks with
// deferred write-back, the allocation bitmap in the meta region, and trim. The FAT engine runs on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "block/block_buffers.h"
#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {

class Container;

class BlockDevice {
 public:
  // The container is not owned and must outlive the device. A cache smaller than 8 blocks is raised to 8.
  static Result<std::unique_ptr<BlockDevice>> create(Container* container, uint64_t cache_blocks);
  ~BlockDevice();  // flushes (errors ignored) and wipes the cache

  BlockDevice(const BlockDevice&) = delete;
  BlockDevice& operator=(const BlockDevice&) = delete;

  Result<void> read(uint64_t offset, MutableBytes out);
  Result<void> write(uint64_t offset, ByteView data);
  Result<void> trim(uint64_t first_block, uint64_t count);
  Result<void> flush();

  uint32_t block_size() const { return block_size_; }
  uint64_t data_blocks() const { return data_blocks_; }
  bool read_only() const;
  // Read without the mutex by the allocated-bytes query.
  uint64_t used_blocks() const { return used_blocks_.load(std::memory_order_relaxed); }

 private:
  struct CacheEntry {
    uint64_t block = 0;
    uint8_t* data = nullptr;  // the block's plaintext, one block of buffers_
    bool dirty = false;
  };

  BlockDevice(Container* container, uint64_t cache_capacity);

  // All called with mutex_ held.
  Result<void> load_bitmap();
  // Recovers the bitmap from the data records when a bitmap record is torn: a written record is in use.
  Result<void> rebuild_bitmap();
  Result<CacheEntry*> get_block(uint64_t block, bool no_read);
  // Writes the least recently used block back and removes it. Its buffer is handed over unwiped to
  // the block that replaces it, which overwrites every byte.
  Result<uint8_t*> evict_lru();
  Result<void> write_back(CacheEntry& entry);
  Result<void> flush_locked();
  // Drops a cached block without writing it back; its buffer is wiped.
  void drop(std::list<CacheEntry>::iterator entry);
  void mark_used(uint64_t block);
  void mark_free(uint64_t block);

  Container* container_;
  uint64_t cache_capacity_;
  uint32_t block_size_;
  uint64_t data_blocks_;
  std::list<CacheEntry> lru_;  // most recently used first
  std::unordered_map<uint64_t, std::list<CacheEntry>::iterator> lru_index_;
  std::vector<uint8_t> bitmap_;  // data block b is bit (b mod 8) of byte b / 8
  std::vector<uint8_t> bitmap_dirty_;
  uint64_t bits_per_bitmap_block_ = 0;
  uint64_t bitmap_blocks_ = 0;
  std::atomic<uint64_t> used_blocks_{0};
  BlockBuffers buffers_;
  // Guards everything above except the atomic read of used_blocks_. Lock order: this mutex, then
  // the container's.
  std::mutex mutex_;
};

}  // namespace kx
