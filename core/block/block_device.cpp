#include "block/block_device.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "container/container.h"

namespace kx {

namespace {

constexpr uint64_t kMinCacheBlocks = 8;
constexpr uint64_t kSlabBlocks = 64;  // cache buffers mapped and locked at a time

// end = offset + length, refusing a wrap-around and anything past `limit`.
bool range_fits(uint64_t offset, uint64_t length, uint64_t limit) {
  uint64_t end = 0;
  return !__builtin_add_overflow(offset, length, &end) && end <= limit;
}

}  // namespace

BlockDevice::BlockDevice(Container* container, uint64_t cache_capacity)
    : container_(container),
      cache_capacity_(cache_capacity),
      block_size_(container->block_size()),
      data_blocks_(container->data_blocks()),
      buffers_(block_size_, std::min({kSlabBlocks, cache_capacity, data_blocks_})) {}

Result<std::unique_ptr<BlockDevice>> BlockDevice::create(Container* container, uint64_t cache_blocks) {
  if (container->destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  std::unique_ptr<BlockDevice> device(new BlockDevice(container, std::max(cache_blocks, kMinCacheBlocks)));
  std::lock_guard lock(device->mutex_);
  KX_TRY(device->load_bitmap());
  return device;
}

BlockDevice::~BlockDevice() {
  std::lock_guard lock(mutex_);
  (void)flush_locked();
}

bool BlockDevice::read_only() const { return container_->read_only(); }

Result<void> BlockDevice::load_bitmap() {
  bits_per_bitmap_block_ = uint64_t{block_size_} * 8;
  bitmap_blocks_ = bitmap_blocks(data_blocks_, block_size_);
  if (container_->meta_blocks() < bitmap_blocks_) return Error{Status::Corrupted, "meta region too small for bitmap"};
  bitmap_.assign(bitmap_blocks_ * block_size_, 0);
  bitmap_dirty_.assign(bitmap_blocks_, 0);
  for (uint64_t i = 0; i < bitmap_blocks_; ++i) {
    auto read = container_->read_block(Region::Meta, i, MutableBytes(bitmap_.data() + i * block_size_, block_size_));
    // A torn bitmap record must not lose a volume whose data records are whole.
    if (!read.ok() && read.error().code == Status::Corrupted) return rebuild_bitmap();
    KX_TRY(read);
  }
  uint64_t used = 0;
  for (uint8_t byte : bitmap_) used += std::popcount(byte);
  used_blocks_ = used;
  return ok();
}

Result<void> BlockDevice::rebuild_bitmap() {
  std::fill(bitmap_.begin(), bitmap_.end(), 0);
  used_blocks_ = 0;
  for (uint64_t block = 0; block < data_blocks_; ++block) {
    KX_ASSIGN_OR_RETURN(bool written, container_->has_record(Region::Data, block));
    if (written) mark_used(block);
  }
  std::fill(bitmap_dirty_.begin(), bitmap_dirty_.end(), 1);  // the next flush replaces the torn records
  return ok();
}

void BlockDevice::mark_used(uint64_t block) {
  uint8_t& byte = bitmap_[block / 8];
  uint8_t bit = static_cast<uint8_t>(1u << (block % 8));
  if (byte & bit) return;
  byte |= bit;
  used_blocks_.fetch_add(1, std::memory_order_relaxed);
  bitmap_dirty_[block / bits_per_bitmap_block_] = 1;
}

void BlockDevice::mark_free(uint64_t block) {
  uint8_t& byte = bitmap_[block / 8];
  uint8_t bit = static_cast<uint8_t>(1u << (block % 8));
  if (!(byte & bit)) return;
  byte &= static_cast<uint8_t>(~bit);
  used_blocks_.fetch_sub(1, std::memory_order_relaxed);
  bitmap_dirty_[block / bits_per_bitmap_block_] = 1;
}

Result<void> BlockDevice::read(uint64_t offset, MutableBytes out) {
  std::lock_guard lock(mutex_);
  if (!range_fits(offset, out.size(), uint64_t{block_size_} * data_blocks_))
    return Error{Status::InvalidArg, "blockdev read out of range"};
  size_t done = 0;
  while (done < out.size()) {
    uint64_t at = offset + done;
    uint64_t within = at % block_size_;
    size_t piece = static_cast<size_t>(std::min<uint64_t>(out.size() - done, block_size_ - within));
    KX_ASSIGN_OR_RETURN(CacheEntry * entry, get_block(at / block_size_, false));
    std::memcpy(out.data() + done, entry->data + within, piece);
    done += piece;
  }
  return ok();
}

Result<void> BlockDevice::write(uint64_t offset, ByteView data) {
  std::lock_guard lock(mutex_);
  if (container_->read_only()) return Error{Status::ReadOnly, "container opened read-only"};
  if (!range_fits(offset, data.size(), uint64_t{block_size_} * data_blocks_))
    return Error{Status::InvalidArg, "blockdev write out of range"};
  size_t done = 0;
  while (done < data.size()) {
    uint64_t at = offset + done;
    uint64_t block = at / block_size_;
    uint64_t within = at % block_size_;
    size_t piece = static_cast<size_t>(std::min<uint64_t>(data.size() - done, block_size_ - within));
    // A block written whole needs nothing of its old record.
    KX_ASSIGN_OR_RETURN(CacheEntry * entry, get_block(block, within == 0 && piece == block_size_));
    std::memcpy(entry->data + within, data.data() + done, piece);
    entry->dirty = true;
    mark_used(block);
    done += piece;
  }
  return ok();
}

Result<void> BlockDevice::trim(uint64_t first_block, uint64_t count) {
  std::lock_guard lock(mutex_);
  if (container_->read_only()) return Error{Status::ReadOnly, "container opened read-only"};
  if (count == 0) return ok();
  if (!range_fits(first_block, count, data_blocks_)) return Error{Status::InvalidArg, "blockdev trim out of range"};
  const uint64_t end = first_block + count;
  // Trimmed data is forgotten, dirty or not: it is never written back.
  if (count < lru_.size()) {
    for (uint64_t block = first_block; block < end; ++block) {
      auto found = lru_index_.find(block);
      if (found != lru_index_.end()) drop(found->second);
    }
  } else {
    for (auto it = lru_.begin(); it != lru_.end();) {
      auto entry = it++;
      if (entry->block >= first_block && entry->block < end) drop(entry);
    }
  }
  for (uint64_t block = first_block; block < end; ++block) mark_free(block);
  return container_->discard_blocks(first_block, count);
}

Result<void> BlockDevice::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

Result<BlockDevice::CacheEntry*> BlockDevice::get_block(uint64_t block, bool no_read) {
  auto found = lru_index_.find(block);
  if (found != lru_index_.end()) {
    lru_.splice(lru_.begin(), lru_, found->second);
    return &lru_.front();
  }
  uint8_t* buffer = nullptr;
  while (lru_.size() >= cache_capacity_) {
    if (buffer != nullptr) buffers_.give_back(buffer);
    KX_ASSIGN_OR_RETURN(buffer, evict_lru());
  }
  if (buffer == nullptr) {
    KX_ASSIGN_OR_RETURN(buffer, buffers_.take());
  }
  // Filled below, or by the caller's whole-block write, before anything else reads it.
  CacheEntry entry{block, buffer, false};
  if (!no_read) {
    // A hole reads as zeros.
    auto read = container_->read_block(Region::Data, block, MutableBytes(buffer, block_size_));
    if (!read.ok()) {
      buffers_.give_back(buffer);
      return read.error();
    }
  }
  lru_.push_front(std::move(entry));
  lru_index_[block] = lru_.begin();
  return &lru_.front();
}

Result<uint8_t*> BlockDevice::evict_lru() {
  // A failed write-back keeps the entry, dirty and cached: no data is lost.
  KX_TRY(write_back(lru_.back()));
  CacheEntry& victim = lru_.back();
  uint8_t* buffer = victim.data;
  lru_index_.erase(victim.block);
  lru_.pop_back();
  return buffer;
}

Result<void> BlockDevice::write_back(CacheEntry& entry) {
  if (!entry.dirty) return ok();
  KX_TRY(container_->write_block(Region::Data, entry.block, ByteView(entry.data, block_size_)));
  entry.dirty = false;
  return ok();
}

Result<void> BlockDevice::flush_locked() {
  if (container_->read_only() || container_->destroyed()) return ok();
  std::vector<CacheEntry*> dirty;
  for (CacheEntry& entry : lru_)
    if (entry.dirty) dirty.push_back(&entry);
  // Ascending blocks are ascending file offsets.
  std::sort(dirty.begin(), dirty.end(), [](const CacheEntry* a, const CacheEntry* b) { return a->block < b->block; });
  for (CacheEntry* entry : dirty) KX_TRY(write_back(*entry));
  // Data records reach the file before the bitmap records that mark them used.
  for (uint64_t i = 0; i < bitmap_blocks_; ++i) {
    if (!bitmap_dirty_[i]) continue;
    KX_TRY(container_->write_block(Region::Meta, i, ByteView(bitmap_.data() + i * block_size_, block_size_)));
    bitmap_dirty_[i] = 0;
  }
  return container_->sync();
}

void BlockDevice::drop(std::list<CacheEntry>::iterator entry) {
  lru_index_.erase(entry->block);
  buffers_.give_back(entry->data);
  lru_.erase(entry);
}

}  // namespace kx
