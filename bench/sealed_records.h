// The machine's limit for encrypted blocks: AES-256-GCM sealing and opening of block records (a
// 12-byte nonce, the ciphertext, a 16-byte tag) with nothing else around it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/primitives.h"

namespace kx::bench {

class SealedRecords {
 public:
  static constexpr size_t kOverhead = 28;

  explicit SealedRecords(size_t block) : block_(block), record_(block + kOverhead) {}

  size_t record_size() const { return record_.size(); }
  // The last record sealed.
  std::vector<uint8_t>& record() { return record_; }

  // Seals one block under a fresh nonce into record().
  Result<void> seal(ByteView plain) {
    ++counter_;
    std::memcpy(record_.data(), &counter_, sizeof counter_);
    return aes256gcm_seal(key_, ByteView(record_.data(), 12), {}, plain, MutableBytes(record_.data() + 12, block_),
                          MutableBytes(record_.data() + 12 + block_, 16));
  }
  // Opens the record at `sealed` into one block.
  Result<void> open(const uint8_t* sealed, MutableBytes plain) const {
    return aes256gcm_open(key_, ByteView(sealed, 12), {}, ByteView(sealed + 12, block_),
                          ByteView(sealed + 12 + block_, 16), plain);
  }

 private:
  size_t block_;
  std::vector<uint8_t> key_ = std::vector<uint8_t>(32, 7);
  std::vector<uint8_t> record_;
  uint64_t counter_ = 0;
};

}  // namespace kx::bench
