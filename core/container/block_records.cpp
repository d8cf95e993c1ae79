// Reading and writing single encrypted block records, discarding data records, and keeping the
// stored write counter close behind the counter in use.
#include <algorithm>
#include <cstring>

#include "container/container.h"
#include "crypto/primitives.h"
#include "util/coding.h"

namespace kx {

using namespace format;

namespace {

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

Result<void> Container::write_block(Region region, uint64_t index, ByteView data) {
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  if (data.size() != geometry_.block_size) return Error{Status::InvalidArg, "write_block: input must be one block"};
  KX_ASSIGN_OR_RETURN(uint64_t offset, block_offset(region, index));
  if (write_counter_ >= kMaxWriteCounter)
    return Error{Status::RekeyRequired, "write counter exhausted, rebuild container"};
  // The next open resumes from the stored counter plus a fixed step: the counter in use must never
  // run further ahead of it than the persist interval, or nonces would repeat after a reopen.
  if (write_counter_ - persisted_counter_ >= kCounterPersistInterval) KX_TRY(write_headers());
  // Taken before anything can fail: a counter value is never used twice, even by a failed write.
  const uint64_t counter = ++write_counter_;

  uint8_t* record = record_buffer_.data();
  std::memcpy(record, nonce_prefix_.data(), kNoncePrefixSize);
  store_be64(record + kNoncePrefixSize, counter);
  auto aad = record_aad(region, container_id_, index);
  const size_t block = geometry_.block_size;
  KX_TRY(aes256gcm_seal(region == Region::Data ? data_key_ : map_key_, ByteView(record, kRecordNonceSize), aad, data,
                        MutableBytes(record + kRecordNonceSize, block),
                        MutableBytes(record + kRecordNonceSize + block, kGcmTagSize)));
  KX_TRY(write_at(file_, offset, record_buffer_));
  if (write_counter_ - persisted_counter_ >= kCounterPersistInterval) KX_TRY(write_headers());
  return ok();
}

Result<bool> Container::read_block(Region region, uint64_t index, MutableBytes out) {
  std::lock_guard lock(mutex_);
  if (destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  if (out.size() != geometry_.block_size) return Error{Status::InvalidArg, "read_block: buffer must be one block"};
  KX_ASSIGN_OR_RETURN(uint64_t offset, block_offset(region, index));
  KX_TRY(read_at(file_, offset, record_buffer_));
  const uint8_t* record = record_buffer_.data();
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

Result<bool> Container::has_record(Region region, uint64_t index) {
  std::lock_guard lock(mutex_);
  if (destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  KX_ASSIGN_OR_RETURN(uint64_t offset, block_offset(region, index));
  uint8_t nonce[kRecordNonceSize], tag[kGcmTagSize];
  KX_TRY(read_at(file_, offset, nonce));
  KX_TRY(read_at(file_, offset + kRecordNonceSize + geometry_.block_size, tag));
  return !all_zero(nonce, sizeof nonce) || !all_zero(tag, sizeof tag);
}

Result<void> Container::discard_blocks(uint64_t first, uint64_t count) {
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  if (count == 0) return ok();
  uint64_t end = 0;
  if (__builtin_add_overflow(first, count, &end) || end > geometry_.data_blocks)
    return Error{Status::InvalidArg, "discard_blocks: range out of bounds"};
  // The zeroed records read as never written; the counter does not move.
  return zero_range(file_, geometry_.data_offset + first * geometry_.record_size(), count * geometry_.record_size());
}

Result<void> Container::sync() {
  std::lock_guard lock(mutex_);
  if (destroyed()) return Error{Status::Destroyed, "container keys were destroyed"};
  if (read_only_) return ok();
  if (!headers_pending()) return flush_file(file_);
  return write_headers();
}

}  // namespace kx
