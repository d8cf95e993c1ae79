// The byte-addressed view of one container's data region: an LRU cache of decrypted blocks with
// deferred write-back, the allocation bitmap in the meta region, and trim. The FAT engine runs on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "block/block_buffers.h"
#include "crypto/secure_memory.h"
#include "frame/result.h"
#include "util/worker_pool.h"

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
  // A write of file data: a block it covers whole holds nothing stored before it any more.
  Result<void> write(uint64_t offset, ByteView data);
  // A write of file data the caller read and changed in part: the bytes it leaves as they were are
  // stored bytes, so a block holding a record keeps them through the reserve even when the write
  // covers it whole.
  Result<void> rewrite(uint64_t offset, ByteView data);
  // A write of the file system's own structures (boot sector, FAT, folders), which carry what was
  // stored before whether they cover a block whole or not: their blocks are always written back
  // through the container's reserve.
  Result<void> write_metadata(uint64_t offset, ByteView data);
  // A metadata write whose change may wait: it holds only space freed from entries already gone
  // from the file, which a process death would merely leave unusable. Write-outs pass such blocks
  // by until many wait or another write changes them; flushes and evictions write them.
  Result<void> write_deferred(uint64_t offset, ByteView data);
  // Forgets whole blocks: they read as zeros from now on. Their records are discarded in the file
  // by the next flush, at once by a large trim, and on a worker when many wait.
  Result<void> trim(uint64_t first_block, uint64_t count);
  // Writes every dirty block to the container file without syncing it: later writes cannot land
  // before these when the process dies. The bitmap waits for the flush: it only counts the blocks
  // in use, and after a crash that count may be off anyway. While a flush is owed (one
  // failed since the last that succeeded) it flushes instead, so it never reports success for data
  // a failed flush may have lost. A write-out that fails is owed the same way.
  Result<void> write_out();
  // Writes every dirty block and bitmap block, discards the records trims left owed, then syncs the
  // container: what was written is durable once this succeeds.
  Result<void> flush();

  // Blocks that keep stored bytes which one write-out lands together, whatever moment the process
  // dies; and how many such blocks the next write-out writes. A change to the file system's
  // structures written out alone, whose blocks number no more than the first, lands whole.
  uint64_t atomic_blocks() const;
  uint64_t pending_copies();

  uint32_t block_size() const { return block_size_; }
  uint64_t data_blocks() const { return data_blocks_; }
  bool read_only() const;
  // The container's last writable session did not close cleanly, and nothing was flushed since the
  // bitmap was rebuilt: the structures of the file system above may hold changes cut short.
  bool closed_uncleanly() const;
  // Read without the mutex by the allocated-bytes query.
  uint64_t used_blocks() const { return used_blocks_.load(std::memory_order_relaxed); }

 private:
  struct CacheEntry {
    uint64_t block = 0;
    uint8_t* data = nullptr;  // the block's plaintext, one block of buffers_
    bool filled = true;       // false while a whole-block write has yet to fill a new entry
    bool from_record = false;  // data holds bytes of the block's record in the file
    bool keeps_stored = false;  // a change kept bytes of the record: written back through the reserve
    uint64_t changed = 0;       // when a write last changed it, in the order of the writes
  };

  enum class WriteKind { Data, Rewrite, Metadata, DeferredMetadata };

  // How a block missing from the cache is filled.
  enum class Fill {
    Overwritten,         // not at all: the caller overwrites it whole
    Record,              // from its record
    RecordAndFollowing,  // from its record, and when misses come in order, the records after it too
  };

  BlockDevice(Container* container, uint64_t cache_capacity);

  // All called with mutex_ held.
  Result<void> load_bitmap();
  // Recovers the bitmap from the data records when a bitmap record is torn or the container was not
  // closed cleanly: a written record is in use. With `trust_loaded`, a block the loaded bitmap
  // marks counts as written without a look at its record, unless the interrupted session's journal
  // names it: the bitmap goes to the file only after the blocks it marks, and before any record is
  // discarded.
  Result<void> rebuild_bitmap(bool trust_loaded);
  // Writes the dirty blocks, then the bitmap, so that the file's bitmap marks no block whose record
  // is not there, before records are discarded.
  Result<void> settle_bitmap_locked();
  Result<void> write_locked(uint64_t offset, ByteView data, WriteKind kind);
  // Makes the deferred blocks dirty, so that the next write-back writes them.
  void undefer();
  // Adds to the dirty blocks what the next write-out takes along besides them: the blocks a failed
  // flush may have dropped, and the deferred blocks once enough wait or a flush is owed. The
  // write-out and the count of its copies share it.
  void take_along();
  Result<CacheEntry*> get_block(uint64_t block, Fill fill);
  Result<CacheEntry*> get_missing_block(uint64_t block, Fill fill);
  // The cached entry of `block`, moved to the front; null when it is not cached.
  CacheEntry* touch(uint64_t block);
  // Evicts least recently used blocks until `wanted` more fit or an eviction fails; how many fit
  // then, or the failure when not even one does.
  Result<uint64_t> make_room(uint64_t wanted);
  // Writes the least recently used block back, with the other dirty blocks among the least recently
  // used, and removes it. Its buffer goes to reusable_.
  Result<void> evict_lru();
  // After a sequential miss at `block`: starts reading the uncached blocks that follow it, or that
  // follow the run that just landed and ended at `landed_end`.
  void read_ahead_after(uint64_t block, uint64_t landed_end);
  // Waits for the run being read ahead. With `keep`, puts each block whose record opened into the
  // cache: one that failed is left out and fails only the read that later asks for it. Returns the
  // block after the run, 0 when none was being read.
  uint64_t land_read_ahead(bool keep);
  // Uncached blocks from `first` on, in a row, at most `limit`.
  uint64_t uncached_run(uint64_t first, uint64_t limit) const;
  uint8_t* take_buffer();
  // Puts a filled block at the front of the LRU list.
  CacheEntry* insert(uint64_t block, uint8_t* buffer);
  // The order in which dirty blocks reach the container, so that a process killed between two of
  // them leaves no block pointing at one not yet written: first the blocks that keep nothing
  // stored (file data written whole, blocks never written), which no stored block points at yet,
  // in ascending order so that neighbours go out together; then the blocks that keep stored bytes
  // (the file system's structures, file data changed in part) in the order they were last
  // changed, since the engine changes what a block points at before it changes the pointer. Those
  // go through the reserve, whose journal makes the ones it names land together. The container
  // puts blocks without copies first in any case; the order within each kind is this one's.
  static void order_for_write_back(std::span<CacheEntry*> entries);
  // Writes the dirty entries back in one batch, in the order above; all stay dirty on failure.
  Result<void> write_back(std::span<CacheEntry*> entries);
  // Writes back every dirty block.
  Result<void> write_out_locked();
  // Writes every dirty bitmap block.
  Result<void> write_bitmap_locked();
  // write_out_locked and a sync of the container. Blocks and bitmap blocks count as durable only
  // once the sync succeeded.
  Result<void> flush_locked();
  // When a flush of the container failed since the last look, what was written back since the last
  // sync may not be on disk: cached blocks (with copies) and bitmap blocks turn dirty again, and
  // the loss of evicted ones is remembered in lost_writes_.
  void note_failed_flushes();
  // Drops a cached block without writing it back; its buffer is wiped.
  void drop(std::list<CacheEntry>::iterator entry);
  void mark_used(uint64_t block);
  void mark_free(uint64_t block);
  // Discards the owed records, neighbours in one call; those not reached on a failure stay owed.
  Result<void> discard_owed();
  // Hands the owed records to a worker to discard while callers go on.
  void discard_owed_in_background();
  // Waits for the records being discarded on a worker. When that failed they are owed again: the
  // next flush retries them and reports a failure that lasts.
  void land_discards();

  Container* container_;
  uint64_t cache_capacity_;
  uint32_t block_size_;
  uint64_t data_blocks_;
  std::list<CacheEntry> lru_;  // most recently used first
  std::unordered_map<uint64_t, std::list<CacheEntry>::iterator> lru_index_;
  // Cached blocks changed since they were last written back, and those written back since the last
  // sync that succeeded; in block order. A write-out visits only these, not the whole cache.
  std::set<uint64_t> dirty_blocks_;
  std::set<uint64_t> unsynced_blocks_;
  // Trimmed blocks whose records the file still holds; a write takes a block back.
  std::set<uint64_t> owed_discards_;
  // Trimmed blocks whose records a worker is discarding; unchanged while it runs. They read as
  // zeros, and a write to one of them waits for the worker first.
  std::set<uint64_t> discarding_;
  WorkerPool::Task discard_task_;
  Result<void> discarded_;  // the worker's outcome, read once it is done
  // Changed blocks a write-out passes by (write_deferred), and how many such writes wait.
  std::set<uint64_t> deferred_blocks_;
  uint64_t deferred_writes_ = 0;
  std::vector<uint8_t> bitmap_;  // data block b is bit (b mod 8) of byte b / 8
  std::vector<uint8_t> bitmap_dirty_;
  std::vector<uint8_t> bitmap_unsynced_;  // written back since the last sync that succeeded
  uint64_t bits_per_bitmap_block_ = 0;
  uint64_t bitmap_blocks_ = 0;
  std::atomic<uint64_t> used_blocks_{0};
  uint64_t writeback_batch_;   // least recently used entries an eviction writes back at once
  uint64_t read_ahead_limit_;  // most blocks one sequential miss reads ahead
  uint64_t next_sequential_miss_ = ~0ull;  // the miss that continues a sequential pass
  uint64_t changes_ = 0;                   // writes that changed a cached block, for CacheEntry::changed
  bool bitmap_rebuilt_ = false;  // until the rebuilt bitmap is synced
  BlockBuffers buffers_;
  // A run of blocks read ahead on a worker while callers go on. It lands in the cache at the next
  // miss, before a trim and at destruction, so no copy older than a change can land after it.
  struct ReadAhead {
    uint64_t first = 0;
    std::vector<uint8_t*> buffers;  // one block each, from buffers_
    std::vector<MutableBytes> out;
    std::vector<Result<bool>> results;  // one per buffer; none when the read threw
  } read_ahead_;
  WorkerPool::Task read_ahead_task_;
  // Set when an evicted block had been written back since the last sync that succeeded.
  bool evicted_unsynced_ = false;
  // A write-out, a flush or a flush of the container failed since the last flush that succeeded.
  bool flush_owed_ = false;
  uint64_t failed_flushes_seen_;  // the container's failed flushes at the last look
  // A failed flush may have dropped blocks no longer cached: every later flush reports it.
  std::optional<Error> lost_writes_;
  // Buffers of evicted blocks, handed unwiped to the blocks that replace them: each is overwritten
  // whole before anything reads it, and wiped when returned to buffers_ unused.
  std::vector<uint8_t*> reusable_;
  // Guards everything above except the atomic read of used_blocks_. Lock order: this mutex, then
  // the container's.
  std::mutex mutex_;
};

}  // namespace kx
