// Reading and writing encrypted block records, alone or in batches, discarding data records, and
// keeping the stored write counter close behind the counter in use.
#include <algorithm>
#include <cstring>

#include "container/container.h"
#include "crypto/primitives.h"
#include "util/coding.h"
#include "util/worker_pool.h"

namespace kx {

using namespace format;

namespace {

constexpr uint64_t kBatchBytes = 4u << 20;   // plaintext one batch seals or opens at most
constexpr uint64_t kTaskBytes = 256u << 10;  // plaintext one worker task seals or opens

bool has_copies(std::span<const BlockWrite> blocks) {
  return std::any_of(blocks.begin(), blocks.end(), [](const BlockWrite& block) { return block.keeps_stored; });
}

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

Result<uint64_t> Container::block_offset(Region region, uint64_t index) const {
  if (region == Region::Meta) {
    if (index >= geometry_.meta_blocks) return Error{Status::InvalidArg, "meta block index out of range"};
    return kMetaOffset + index * geometry_.record_size();
  }
  if (region == Region::Data) {
    if (index >= geometry_.data_blocks) return Error{Status::InvalidArg, "data block index out of range"};
    return geometry_.data_offset + index * geometry_.record_size();
  }
  return Error{Status::InvalidArg, "bad region"};
}

uint64_t Container::batch_blocks() const { return std::max<uint64_t>(1, kBatchBytes / geometry_.block_size); }

size_t Container::records_per_task() const {
  return static_cast<size_t>(std::max<uint64_t>(1, kTaskBytes / geometry_.block_size));
}

Result<void> Container::seal_record(Region region, uint64_t index, uint64_t counter, ByteView plain,
                                    uint8_t* record) const {
  std::memcpy(record, nonce_prefix_.data(), kNoncePrefixSize);
  store_be64(record + kNoncePrefixSize, counter);
  auto aad = record_aad(region, container_id_, index);
  const size_t block = geometry_.block_size;
  return aes256gcm_seal(region == Region::Data ? data_key_ : map_key_, ByteView(record, kRecordNonceSize), aad, plain,
                        MutableBytes(record + kRecordNonceSize, block),
                        MutableBytes(record + kRecordNonceSize + block, kGcmTagSize));
}

Result<bool> Container::open_record(Region region, uint64_t index, const uint8_t* record, MutableBytes out) const {
  const size_t block = geometry_.block_size;
  if (all_zero(record, kRecordNonceSize) && all_zero(record + kRecordNonceSize + block, kGcmTagSize)) {
    std::memset(out.data(), 0, out.size());  // a hole: never written, or discarded
    return false;
  }
  auto aad = record_aad(region, container_id_, index);
  auto opened = aes256gcm_open(region == Region::Data ? data_key_ : map_key_, ByteView(record, kRecordNonceSize), aad,
                               ByteView(record + kRecordNonceSize, block),
                               ByteView(record + kRecordNonceSize + block, kGcmTagSize), out);
  if (!opened.ok()) {
    if (opened.error().code == Status::Corrupted)
      return Error{Status::Corrupted, "block " + std::to_string(index) + " failed integrity check"};
    return opened.error();
  }
  return true;
}

Result<void> Container::write_block(Region region, uint64_t index, ByteView data) {
  const BlockWrite block{index, data};
  return write_blocks(region, std::span(&block, 1));
}

Result<void> Container::write_blocks(Region region, std::span<const BlockWrite> blocks) {
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  // The repair reads how far a batch got from its blocks without copies, which must therefore be
  // in place before any block with a copy is: those go last, each kind in the order given.
  std::vector<BlockWrite> reordered;
  auto without_copy = [](const BlockWrite& block) { return !block.keeps_stored; };
  if (!std::is_partitioned(blocks.begin(), blocks.end(), without_copy)) {
    reordered.assign(blocks.begin(), blocks.end());
    std::stable_partition(reordered.begin(), reordered.end(), without_copy);
    blocks = reordered;
  }
  std::vector<uint64_t> offsets(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].data.size() != geometry_.block_size)
      return Error{Status::InvalidArg, "write_block: input must be one block"};
    KX_ASSIGN_OR_RETURN(offsets[i], block_offset(region, blocks[i].index));
  }
  if (!blocks.empty()) synced_ = false;
  // A journal takes a counter value of its own.
  const uint64_t journal_record = region == Region::Data && copy_slots() > 0 ? 1 : 0;
  for (size_t done = 0; done < blocks.size();) {
    if (write_counter_ >= kMaxWriteCounter)
      return Error{Status::RekeyRequired, "write counter exhausted, rebuild container"};
    // The next open resumes from the stored counter plus a fixed step: the counter in use must never
    // run further ahead of it than the persist interval, or nonces would repeat after a reopen.
    if (write_counter_ - persisted_counter_ + journal_record >= kCounterPersistInterval) KX_TRY(write_headers());
    // Near its last value the counter goes to the records alone, unjournaled.
    const bool journaled = journal_record != 0 && kMaxWriteCounter - write_counter_ > 1;
    // A batch stops at the counter's last value, and where the headers fall due.
    uint64_t count =
        std::min({uint64_t{blocks.size() - done}, batch_blocks(), kMaxWriteCounter - write_counter_ - journaled});
    if (journaled) count = journal_span(blocks.subspan(done, count));
    auto before_headers = [&] { return kCounterPersistInterval - (write_counter_ - persisted_counter_) - journaled; };
    // Cut there, the blocks with copies one journal would name would not land together: the
    // headers go out first instead.
    if (journaled && count > before_headers() && has_copies(blocks.subspan(done, count))) KX_TRY(write_headers());
    count = std::min(count, before_headers());
    const std::span<const BlockWrite> batch = blocks.subspan(done, count);
    // Taken before anything can fail: a counter value is never used twice, even by a failed write.
    const uint64_t first_counter = write_counter_ + 1;
    write_counter_ += count;
    if (journaled) KX_TRY(write_journal(batch, first_counter));
    KX_TRY(seal_and_write(region, batch, std::span(offsets).subspan(done, count), first_counter, journaled));
    if (write_counter_ - persisted_counter_ >= kCounterPersistInterval) KX_TRY(write_headers());
    done += count;
  }
  return ok();
}

Result<void> Container::seal_and_write(Region region, std::span<const BlockWrite> blocks,
                                       std::span<const uint64_t> offsets, uint64_t first_counter,
                                       bool copies_sealed) {
  const size_t record = geometry_.record_size();
  if (record_buffer_.size() < blocks.size() * record) record_buffer_.resize(blocks.size() * record);
  const size_t per_task = records_per_task();
  const size_t tasks = (blocks.size() + per_task - 1) / per_task;
  std::vector<Result<void>> sealed(tasks);
  Result<void> written;
  WorkerPool::shared().run_ordered(
      tasks,
      [&](size_t task) {
        for (size_t i = task * per_task; i < std::min(blocks.size(), (task + 1) * per_task); ++i) {
          if (copies_sealed && blocks[i].keeps_stored) continue;
          sealed[task] = seal_record(region, blocks[i].index, first_counter + i, blocks[i].data,
                                     record_buffer_.data() + i * record);
          if (!sealed[task].ok()) return;
        }
      },
      [&](size_t task) {
        written = sealed[task];
        // Each run of records adjacent in the file goes out in one call.
        const size_t end = std::min(blocks.size(), (task + 1) * per_task);
        std::vector<ByteView> run;
        for (size_t i = task * per_task; written.ok() && i < end; ++i) {
          run.emplace_back(record_buffer_.data() + i * record, record);
          if (i + 1 == end || offsets[i + 1] != offsets[i] + record) {
            written = write_gathered(file_, offsets[i + 1 - run.size()], run);
            run.clear();
          }
        }
        return written.ok();
      });
  return written;
}

Result<bool> Container::read_block(Region region, uint64_t index, MutableBytes out) {
  return std::move(read_blocks(region, index, std::span(&out, 1)).front());
}

std::vector<Result<bool>> Container::read_blocks(Region region, uint64_t first, std::span<const MutableBytes> out) {
  std::lock_guard lock(mutex_);
  std::vector<Result<bool>> results(out.size(), false);
  if (destroyed()) {
    std::fill(results.begin(), results.end(), Error{Status::Destroyed, "container keys were destroyed"});
    return results;
  }
  // Indexes run up from `first`, so the ones in range come first; only those are read.
  std::vector<uint64_t> offsets;
  std::vector<char> checked(out.size(), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t index = 0;
    auto offset = __builtin_add_overflow(first, i, &index) ? block_offset(region, ~0ull) : block_offset(region, index);
    if (out[i].size() != geometry_.block_size)
      results[i] = Error{Status::InvalidArg, "read_block: buffer must be one block"};
    else if (!offset.ok())
      results[i] = offset.error();
    else
      checked[i] = 1;
    if (offset.ok() && offsets.size() == i) offsets.push_back(offset.value());
  }

  const size_t record = geometry_.record_size();
  if (record_buffer_.size() < offsets.size() * record) record_buffer_.resize(offsets.size() * record);
  const size_t per_task = records_per_task();
  WorkerPool::shared().run((offsets.size() + per_task - 1) / per_task, [&](size_t task) {
    // One read from the first to the last record of the task that passed its checks.
    size_t begin = task * per_task, end = std::min(offsets.size(), begin + per_task);
    while (begin < end && !checked[begin]) ++begin;
    while (end > begin && !checked[end - 1]) --end;
    if (begin == end) return;
    uint8_t* records = record_buffer_.data() + begin * record;
    auto read = read_at(file_, offsets[begin], MutableBytes(records, (end - begin) * record));
    for (size_t i = begin; i < end; ++i) {
      if (!checked[i]) continue;
      results[i] = read.ok() ? open_record(region, first + i, records + (i - begin) * record, out[i]) : read.error();
      // A read-only session reads what the repair would make of the block: its copy, or zeros.
      if (region == Region::Data && recovered_.contains(first + i)) results[i] = open_recovered(first + i, out[i]);
    }
  });
  return results;
}

Result<bool> Container::has_record(Region region, uint64_t index) {
  std::lock_guard lock(mutex_);
  if (destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  KX_ASSIGN_OR_RETURN(uint64_t offset, block_offset(region, index));
  uint8_t nonce[kRecordNonceSize], tag[kGcmTagSize];
  KX_TRY(read_at(file_, offset, nonce));
  KX_TRY(read_at(file_, offset + kRecordNonceSize + geometry_.block_size, tag));
  return !all_zero(nonce, sizeof nonce) || !all_zero(tag, sizeof tag);
}

Result<std::vector<std::pair<uint64_t, uint64_t>>> Container::records_in_data() {
  std::lock_guard lock(mutex_);
  if (destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  const uint64_t base = geometry_.data_offset, record = geometry_.record_size();
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  KX_TRY(for_each_data_extent(file_, base, base + geometry_.data_blocks * record,
                              [&](uint64_t from, uint64_t to) -> Result<void> {
                                uint64_t first = (from - base) / record;
                                const uint64_t end = (to - base + record - 1) / record;
                                if (!runs.empty() && runs.back().second >= first) {  // a record two stretches share
                                  runs.back().second = std::max(runs.back().second, end);
                                } else {
                                  runs.emplace_back(first, end);
                                }
                                return ok();
                              }));
  return runs;
}

Result<void> Container::discard_blocks(uint64_t first, uint64_t count) {
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  if (count == 0) return ok();
  uint64_t end = 0;
  if (__builtin_add_overflow(first, count, &end) || end > geometry_.data_blocks)
    return Error{Status::InvalidArg, "discard_blocks: range out of bounds"};
  // The zeroed records read as never written; the counter does not move.
  synced_ = false;
  return zero_range(file_, geometry_.data_offset + first * geometry_.record_size(), count * geometry_.record_size());
}

Result<void> Container::sync() {
  std::lock_guard lock(mutex_);
  if (destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  if (read_only_) return ok();
  if (headers_pending()) {
    KX_TRY(write_headers());
    synced_ = true;
    return ok();
  }
  // After a failed flush a second one may succeed without having written anything: the next sync,
  // and the close, write the headers again instead.
  Result<void> flushed = flush_counted();
  if (!flushed.ok()) headers_dirty_ = true;
  synced_ = flushed.ok();
  return flushed;
}

}  // namespace kx
