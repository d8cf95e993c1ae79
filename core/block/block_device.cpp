#include "block/block_device.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "container/container.h"

namespace kx {

namespace {

constexpr uint64_t kMinCacheBlocks = 8;
constexpr uint64_t kSlabBlocks = 64;  // cache buffers mapped and locked at a time
// An eviction writes back the dirty blocks among this share of the cache at the LRU end: enough
// for a batch worth sealing in parallel, little enough that recently used blocks stay dirty.
constexpr uint64_t kWritebackShare = 16;
// A sequential miss reads ahead at most this share of the cache, so a pass never pushes out the
// blocks it has just read.
constexpr uint64_t kReadAheadShare = 4;
// Deferred writes a write-out lets wait, at most: a process death then leaves the space of at
// most this many deletions unusable.
constexpr uint64_t kMaxDeferredWrites = 64;
// Trimmed blocks whose records wait for the next flush to be discarded, at most: a larger trim
// discards its own at once, and one that reaches this hands the waiting ones to a worker.
constexpr uint64_t kMaxOwedDiscards = 4096;

// Discards the records of `blocks`, neighbours in one call, up to the first failure; *reached is
// left at the first block not discarded.
Result<void> discard_runs(Container& container, const std::set<uint64_t>& blocks,
                          std::set<uint64_t>::const_iterator* reached) {
  while (*reached != blocks.end()) {
    const uint64_t first = **reached;
    uint64_t end = first + 1;
    auto next = std::next(*reached);
    for (; next != blocks.end() && *next == end; ++next) ++end;
    KX_TRY(container.discard_blocks(first, end - first));
    *reached = next;
  }
  return ok();
}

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
      writeback_batch_(std::clamp<uint64_t>(cache_capacity / kWritebackShare, 1, container->batch_blocks())),
      read_ahead_limit_(std::min(cache_capacity / kReadAheadShare, container->batch_blocks())),
      buffers_(block_size_, std::min({kSlabBlocks, cache_capacity, data_blocks_})),
      failed_flushes_seen_(container->failed_flushes()) {}

Result<std::unique_ptr<BlockDevice>> BlockDevice::create(Container* container, uint64_t cache_blocks) {
  if (container->destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  std::unique_ptr<BlockDevice> device(new BlockDevice(container, std::max(cache_blocks, kMinCacheBlocks)));
  std::lock_guard lock(device->mutex_);
  KX_TRY(device->load_bitmap());
  return device;
}

BlockDevice::~BlockDevice() {
  std::lock_guard lock(mutex_);
  (void)land_read_ahead(false);  // a worker may still be filling its buffers
  (void)flush_locked();
  land_discards();  // a flush that returned early did not wait for the worker
}

bool BlockDevice::read_only() const { return container_->read_only(); }

bool BlockDevice::closed_uncleanly() const { return container_->closed_uncleanly(); }

Result<void> BlockDevice::load_bitmap() {
  bits_per_bitmap_block_ = uint64_t{block_size_} * 8;
  bitmap_blocks_ = bitmap_blocks(data_blocks_, block_size_);
  if (container_->meta_blocks() < bitmap_blocks_) return Error{Status::Corrupted, "meta region too small for bitmap"};
  bitmap_.assign(bitmap_blocks_ * block_size_, 0);
  bitmap_dirty_.assign(bitmap_blocks_, 0);
  bitmap_unsynced_.assign(bitmap_blocks_, 0);
  for (uint64_t i = 0; i < bitmap_blocks_; ++i) {
    auto read = container_->read_block(Region::Meta, i, MutableBytes(bitmap_.data() + i * block_size_, block_size_));
    // A torn bitmap record must not lose a volume whose data records are whole.
    if (!read.ok() && read.error().code == Status::Corrupted) return rebuild_bitmap(false);
    KX_TRY(read);
  }
  // Blocks written after the last flush that died with the process have no bit yet.
  if (!container_->read_only() && container_->closed_uncleanly()) {
    KX_TRY(rebuild_bitmap(true));
    // Synced before this session's journal replaces the one that names the blocks the repair made
    // holes: a bit the stale bitmap kept for one would be trusted from then on. A failure leaves
    // the bitmap dirty for the next flush, which retries and reports it, and the found journal to
    // the next batch.
    if (write_bitmap_locked().ok() && container_->sync().ok()) {
      std::fill(bitmap_unsynced_.begin(), bitmap_unsynced_.end(), 0);
      (void)container_->replace_found_journal();
    }
    return ok();
  }
  uint64_t used = 0;
  for (uint8_t byte : bitmap_) used += std::popcount(byte);
  used_blocks_ = used;
  return ok();
}

Result<void> BlockDevice::rebuild_bitmap(bool trust_loaded) {
  const std::vector<uint8_t> loaded = trust_loaded ? bitmap_ : std::vector<uint8_t>();
  std::fill(bitmap_.begin(), bitmap_.end(), 0);
  used_blocks_ = 0;
  auto look = [&](uint64_t block) -> Result<void> {
    KX_ASSIGN_OR_RETURN(bool written, container_->has_record(Region::Data, block));
    written ? mark_used(block) : mark_free(block);
    return ok();
  };
  // Only blocks whose records are not holes in the file can be in use.
  KX_ASSIGN_OR_RETURN(const auto runs, container_->records_in_data());
  for (const auto& [first, end] : runs) {
    for (uint64_t block = first; block < end; ++block) {
      if (!loaded.empty() && (loaded[block / 8] >> (block % 8) & 1)) {
        mark_used(block);
      } else {
        KX_TRY(look(block));
      }
    }
  }
  if (trust_loaded) {
    for (uint64_t block : container_->journal_blocks()) KX_TRY(look(block));
  }
  std::fill(bitmap_dirty_.begin(), bitmap_dirty_.end(), 1);  // the next flush replaces the stale records
  bitmap_rebuilt_ = true;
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
    KX_ASSIGN_OR_RETURN(CacheEntry * entry, get_block(at / block_size_, Fill::RecordAndFollowing));
    std::memcpy(out.data() + done, entry->data + within, piece);
    done += piece;
  }
  return ok();
}

Result<void> BlockDevice::write(uint64_t offset, ByteView data) {
  std::lock_guard lock(mutex_);
  return write_locked(offset, data, WriteKind::Data);
}

Result<void> BlockDevice::rewrite(uint64_t offset, ByteView data) {
  std::lock_guard lock(mutex_);
  return write_locked(offset, data, WriteKind::Rewrite);
}

Result<void> BlockDevice::write_metadata(uint64_t offset, ByteView data) {
  std::lock_guard lock(mutex_);
  return write_locked(offset, data, WriteKind::Metadata);
}

Result<void> BlockDevice::write_deferred(uint64_t offset, ByteView data) {
  std::lock_guard lock(mutex_);
  return write_locked(offset, data, WriteKind::DeferredMetadata);
}

Result<void> BlockDevice::write_locked(uint64_t offset, ByteView data, WriteKind kind) {
  const bool deferred = kind == WriteKind::DeferredMetadata;
  if (container_->read_only()) return Error{Status::ReadOnly, "container opened read-only"};
  if (!range_fits(offset, data.size(), uint64_t{block_size_} * data_blocks_))
    return Error{Status::InvalidArg, "blockdev write out of range"};
  size_t done = 0;
  while (done < data.size()) {
    uint64_t at = offset + done;
    uint64_t block = at / block_size_;
    uint64_t within = at % block_size_;
    size_t piece = static_cast<size_t>(std::min<uint64_t>(data.size() - done, block_size_ - within));
    // Its new record must not be written while a worker may still discard the old one.
    if (discarding_.contains(block)) land_discards();
    // A block the write covers whole is not read to fill it.
    const bool whole = within == 0 && piece == block_size_;
    KX_ASSIGN_OR_RETURN(CacheEntry * entry, get_block(block, whole ? Fill::Overwritten : Fill::Record));
    // Not read: whether the file holds a record of it is not known.
    const bool unread = !entry->filled;
    const uint8_t* from = data.data() + done;
    done += piece;
    // Bytes the block holds already change nothing: a hole stays a hole, and an unchanged block
    // is not written again.
    if (entry->filled && std::memcmp(entry->data + within, from, piece) == 0) continue;
    std::memcpy(entry->data + within, from, piece);
    entry->filled = true;
    entry->changed = ++changes_;
    if (kind == WriteKind::Metadata || deferred) {
      entry->keeps_stored = true;
    } else if (whole && kind == WriteKind::Data) {
      entry->from_record = entry->keeps_stored = false;
    } else {
      // A rewrite of a block it did not read keeps whatever record the block has.
      entry->keeps_stored |= entry->from_record || unread;
    }
    if (deferred && !dirty_blocks_.contains(block)) {
      deferred_blocks_.insert(block);
    } else {
      dirty_blocks_.insert(block);
      deferred_blocks_.erase(block);
    }
    mark_used(block);
    owed_discards_.erase(block);  // its record is rewritten: discarding it now would lose the write
  }
  if (deferred) ++deferred_writes_;
  return ok();
}

void BlockDevice::undefer() {
  dirty_blocks_.insert(deferred_blocks_.begin(), deferred_blocks_.end());
  deferred_blocks_.clear();
  deferred_writes_ = 0;
}

Result<void> BlockDevice::trim(uint64_t first_block, uint64_t count) {
  std::lock_guard lock(mutex_);
  if (container_->read_only()) return Error{Status::ReadOnly, "container opened read-only"};
  if (count == 0) return ok();
  if (!range_fits(first_block, count, data_blocks_)) return Error{Status::InvalidArg, "blockdev trim out of range"};
  (void)land_read_ahead(true);  // so that it cannot bring trimmed blocks back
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
  // Discarding record by record cost each deleted file a system call; the records wait for the
  // next flush, when neighbours go in one call, and read as zeros until then.
  if (count >= kMaxOwedDiscards) {
    KX_TRY(settle_bitmap_locked());
    return container_->discard_blocks(first_block, count);
  }
  for (uint64_t block = first_block; block < end; ++block) owed_discards_.insert(block);
  // Left owed when the bitmap cannot go out first: the next flush retries both.
  if (owed_discards_.size() >= kMaxOwedDiscards && settle_bitmap_locked().ok()) discard_owed_in_background();
  return ok();
}

Result<void> BlockDevice::settle_bitmap_locked() {
  KX_TRY(write_out_locked());
  return write_bitmap_locked();
}

Result<void> BlockDevice::discard_owed() {
  auto reached = owed_discards_.cbegin();
  const Result<void> discarded = discard_runs(*container_, owed_discards_, &reached);
  owed_discards_.erase(owed_discards_.cbegin(), reached);
  return discarded;
}

void BlockDevice::discard_owed_in_background() {
  land_discards();
  discarding_.swap(owed_discards_);
  discard_task_ = WorkerPool::shared().start([this] {
    try {
      auto reached = discarding_.cbegin();
      discarded_ = discard_runs(*container_, discarding_, &reached);
    } catch (...) {
      discarded_ = Error{Status::OutOfMemory, "out of memory"};
    }
  });
}

void BlockDevice::land_discards() {
  if (!discard_task_) return;
  discard_task_.wait();
  // Discarding a record twice is harmless: none of these blocks was written since.
  if (!discarded_.ok()) owed_discards_.insert(discarding_.begin(), discarding_.end());
  discarding_.clear();
}

Result<void> BlockDevice::write_out() {
  std::lock_guard lock(mutex_);
  if (container_->read_only() || container_->destroyed()) return ok();
  if (flush_owed_) return flush_locked();
  const Result<void> written = write_out_locked();
  if (!written.ok()) {
    flush_owed_ = true;
    return written;
  }
  if (lost_writes_) return *lost_writes_;
  return ok();
}

Result<void> BlockDevice::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

Result<BlockDevice::CacheEntry*> BlockDevice::get_block(uint64_t block, Fill fill) {
  if (CacheEntry* hit = touch(block)) return hit;
  Result<CacheEntry*> entry = get_missing_block(block, fill);
  for (uint8_t* unused : reusable_) buffers_.give_back(unused);
  reusable_.clear();
  return entry;
}

Result<BlockDevice::CacheEntry*> BlockDevice::get_missing_block(uint64_t block, Fill fill) {
  // A run being read ahead lands first: it may hold this block, and it must not land after the
  // block changed.
  const uint64_t landed_end = land_read_ahead(true);
  const bool sequential = block == next_sequential_miss_;
  next_sequential_miss_ = block + 1;
  CacheEntry* entry = touch(block);
  if (entry == nullptr) {
    KX_TRY(make_room(1));
    uint8_t* buffer = take_buffer();
    if (buffer == nullptr) return Error{Status::OutOfMemory, "out of memory"};
    bool from_record = false;
    if (owed_discards_.contains(block) || discarding_.contains(block)) {
      std::memset(buffer, 0, block_size_);  // trimmed: its stale record is not to be read
    } else if (fill != Fill::Overwritten) {
      // Read alone, so that its failure is this read's whatever befalls the runs read ahead. A
      // hole reads as zeros.
      auto read = container_->read_block(Region::Data, block, MutableBytes(buffer, block_size_));
      if (!read.ok()) {
        buffers_.give_back(buffer);
        return read.error();
      }
      from_record = read.value();
    }
    // Filled above, or by the caller's whole-block write, before anything else reads it.
    entry = insert(block, buffer);
    entry->filled = fill != Fill::Overwritten;
    entry->from_record = from_record;
  }
  if (fill == Fill::RecordAndFollowing && sequential) read_ahead_after(block, landed_end);
  return entry;
}

BlockDevice::CacheEntry* BlockDevice::touch(uint64_t block) {
  auto found = lru_index_.find(block);
  if (found == lru_index_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, found->second);
  return &lru_.front();
}

Result<uint64_t> BlockDevice::make_room(uint64_t wanted) {
  while (lru_.size() + wanted > cache_capacity_) {
    auto evicted = evict_lru();
    if (evicted.ok()) continue;
    if (lru_.size() >= cache_capacity_) return evicted.error();
    return cache_capacity_ - lru_.size();
  }
  return wanted;
}

Result<void> BlockDevice::evict_lru() {
  note_failed_flushes();  // a block a failed flush may have dropped is written again first
  if (deferred_blocks_.erase(lru_.back().block) != 0) dirty_blocks_.insert(lru_.back().block);
  if (dirty_blocks_.contains(lru_.back().block)) {
    std::vector<CacheEntry*> batch;
    auto it = lru_.rbegin();
    for (uint64_t seen = 0; seen < writeback_batch_ && it != lru_.rend(); ++seen, ++it)
      if (dirty_blocks_.contains(it->block)) batch.push_back(&*it);
    // A failed write-back keeps the entries, dirty and cached: no data is lost.
    KX_TRY(write_back(batch));
  }
  CacheEntry& victim = lru_.back();
  if (unsynced_blocks_.erase(victim.block) != 0) evicted_unsynced_ = true;
  reusable_.push_back(victim.data);
  lru_index_.erase(victim.block);
  lru_.pop_back();
  return ok();
}

void BlockDevice::read_ahead_after(uint64_t block, uint64_t landed_end) {
  const uint64_t first = landed_end > block ? landed_end : block + 1;
  uint64_t count = uncached_run(first, read_ahead_limit_);
  // Eviction failures are the business of the reads and flushes that need the room.
  auto room = make_room(count);
  count = room.ok() ? std::min(count, room.value()) : 0;
  ReadAhead& run = read_ahead_;
  run.first = first;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* buffer = take_buffer();
    if (buffer == nullptr) break;
    run.buffers.push_back(buffer);
    run.out.emplace_back(buffer, block_size_);
  }
  if (run.buffers.empty()) return;
  read_ahead_task_ = WorkerPool::shared().start([this] {
    try {
      read_ahead_.results = container_->read_blocks(Region::Data, read_ahead_.first, read_ahead_.out);
    } catch (...) {
      // Reading ahead is a guess: without results its blocks are simply not cached.
    }
  });
  // The pass goes on with hits up to the run, and its first miss lands the run.
  next_sequential_miss_ = first;
}

uint64_t BlockDevice::land_read_ahead(bool keep) {
  if (!read_ahead_task_) return 0;
  read_ahead_task_.wait();
  ReadAhead& run = read_ahead_;
  // In descending order, so that the next block of the pass ends nearest the front.
  for (size_t i = run.buffers.size(); i-- > 0;) {
    if (keep && i < run.results.size() && run.results[i].ok())
      insert(run.first + i, run.buffers[i])->from_record = run.results[i].value();
    else
      buffers_.give_back(run.buffers[i]);
  }
  const uint64_t end = run.first + run.buffers.size();
  run.buffers.clear();
  run.out.clear();
  run.results.clear();
  return end;
}

uint64_t BlockDevice::uncached_run(uint64_t first, uint64_t limit) const {
  uint64_t n = 0;
  while (n < limit && first + n < data_blocks_ && !lru_index_.contains(first + n) &&
         !owed_discards_.contains(first + n) && !discarding_.contains(first + n))
    ++n;
  return n;
}

uint8_t* BlockDevice::take_buffer() {
  if (!reusable_.empty()) {
    uint8_t* buffer = reusable_.back();
    reusable_.pop_back();
    return buffer;
  }
  auto fresh = buffers_.take();
  return fresh.ok() ? fresh.value() : nullptr;
}

BlockDevice::CacheEntry* BlockDevice::insert(uint64_t block, uint8_t* buffer) {
  lru_.push_front(CacheEntry{block, buffer});
  lru_index_[block] = lru_.begin();
  return &lru_.front();
}

void BlockDevice::order_for_write_back(std::span<CacheEntry*> entries) {
  std::sort(entries.begin(), entries.end(), [](const CacheEntry* a, const CacheEntry* b) {
    if (a->keeps_stored != b->keeps_stored) return !a->keeps_stored;
    return a->keeps_stored ? a->changed < b->changed : a->block < b->block;
  });
}

Result<void> BlockDevice::write_back(std::span<CacheEntry*> entries) {
  if (entries.empty()) return ok();
  order_for_write_back(entries);
  std::vector<BlockWrite> blocks;
  blocks.reserve(entries.size());
  for (const CacheEntry* entry : entries)
    blocks.push_back({entry->block, ByteView(entry->data, block_size_), entry->keeps_stored});
  KX_TRY(container_->write_blocks(Region::Data, blocks));
  for (CacheEntry* entry : entries) {
    dirty_blocks_.erase(entry->block);
    unsynced_blocks_.insert(entry->block);
    entry->from_record = true;
    entry->keeps_stored = false;
  }
  return ok();
}

uint64_t BlockDevice::atomic_blocks() const { return container_->atomic_blocks(); }

uint64_t BlockDevice::pending_copies() {
  std::lock_guard lock(mutex_);
  take_along();
  uint64_t copies = 0;
  for (const uint64_t block : dirty_blocks_) copies += lru_index_.at(block)->keeps_stored;
  return copies;
}

void BlockDevice::take_along() {
  note_failed_flushes();
  // An owed flush writes the deferred blocks too, and a write-out owing one flushes.
  if (flush_owed_ || deferred_writes_ >= kMaxDeferredWrites) undefer();
}

Result<void> BlockDevice::write_out_locked() {
  take_along();
  std::vector<CacheEntry*> dirty;
  dirty.reserve(dirty_blocks_.size());
  for (const uint64_t block : dirty_blocks_) dirty.push_back(&*lru_index_.at(block));
  // Batches go out one after another: the order holds across them too.
  order_for_write_back(dirty);
  const uint64_t batch = container_->batch_blocks();
  for (size_t i = 0; i < dirty.size(); i += batch)
    KX_TRY(write_back(std::span(dirty).subspan(i, std::min<size_t>(batch, dirty.size() - i))));
  return ok();
}

Result<void> BlockDevice::write_bitmap_locked() {
  std::vector<BlockWrite> bitmap;
  for (uint64_t i = 0; i < bitmap_blocks_; ++i)
    if (bitmap_dirty_[i]) bitmap.push_back({i, ByteView(bitmap_.data() + i * block_size_, block_size_)});
  KX_TRY(container_->write_blocks(Region::Meta, bitmap));
  for (const BlockWrite& block : bitmap) {
    bitmap_dirty_[block.index] = 0;
    bitmap_unsynced_[block.index] = 1;
  }
  return ok();
}

Result<void> BlockDevice::flush_locked() {
  if (container_->read_only() || container_->destroyed()) return ok();
  flush_owed_ = true;
  land_discards();  // its failures join the discards this flush owes
  undefer();
  KX_TRY(write_out_locked());
  // Data records reach the file before the bitmap records that mark them used.
  KX_TRY(write_bitmap_locked());
  KX_TRY(discard_owed());
  const Result<void> synced = container_->sync();
  if (!synced.ok()) {
    note_failed_flushes();
    return synced;
  }
  flush_owed_ = false;
  if (bitmap_rebuilt_) container_->note_bitmap_rebuilt();
  bitmap_rebuilt_ = false;
  std::fill(bitmap_unsynced_.begin(), bitmap_unsynced_.end(), 0);
  unsynced_blocks_.clear();
  evicted_unsynced_ = false;
  if (lost_writes_) return *lost_writes_;
  return ok();
}

void BlockDevice::note_failed_flushes() {
  const uint64_t failed = container_->failed_flushes();
  if (failed == failed_flushes_seen_) return;
  failed_flushes_seen_ = failed;
  flush_owed_ = true;
  // Their records may be whole in the file, holding what they were written with: they go again
  // through the reserve, so that a kill inside the write in place cannot tear them into holes.
  for (const uint64_t block : unsynced_blocks_) lru_index_.at(block)->keeps_stored = true;
  dirty_blocks_.insert(unsynced_blocks_.begin(), unsynced_blocks_.end());
  for (uint64_t i = 0; i < bitmap_blocks_; ++i)
    if (bitmap_unsynced_[i]) bitmap_dirty_[i] = 1;
  // Evicted blocks are gone from memory: nothing can write them again.
  if (evicted_unsynced_ && !lost_writes_)
    lost_writes_ = Error{Status::Io, "blockdev: blocks written before a failed flush may be lost"};
}

void BlockDevice::drop(std::list<CacheEntry>::iterator entry) {
  dirty_blocks_.erase(entry->block);
  deferred_blocks_.erase(entry->block);
  unsynced_blocks_.erase(entry->block);
  lru_index_.erase(entry->block);
  buffers_.give_back(entry->data);
  lru_.erase(entry);
}

}  // namespace kx
