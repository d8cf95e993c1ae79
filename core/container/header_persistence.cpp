// Bringing both header copies up to date, sealing the header body and the key slots, and erasing
// the key material on disk.
#include <algorithm>
#include <cstring>

#include "container/container.h"
#include "crypto/primitives.h"
#include "platform/clock.h"

namespace kx {

using namespace format;

namespace {

// Views the label's letters without its terminating zero: the body label is passed with size 5,
// the five letters of kBodyLabel.
ByteView label_bytes(const char* label, size_t size) { return ByteView(reinterpret_cast<const uint8_t*>(label), size); }

}  // namespace

// Rebuilds the plain lockout record and the sealed body in header_image_, then writes the same
// image to copy A and copy B, flushing after each. An error at any step returns at once, leaving
// headers_dirty_ set and persisted_counter_ unchanged.
Result<void> Container::write_headers() {
  // A disguised container leaves bytes 0..63 of the image as they are, so no plain lockout record
  // is written.
  if (!disguised_) {
    LockoutRecord record;
    record.header_flag = header_flag_ ? 1 : 0;
    record.kdf_id = kdf_.id;
    record.kdf_memcost = kdf_.memcost;
    record.kdf_iterations = kdf_.iterations;
    record.kdf_lanes = kdf_.lanes;
    record.failed_attempts = failed_attempts_;
    record.locked_until = locked_until_;
    auto bytes = record.serialize();
    std::memcpy(header_image_.data() + kLockoutOffset, bytes.data(), bytes.size());
  }

  HeaderBody body;
  body.container_id = container_id_;
  body.block_size = geometry_.block_size;
  // For example, a set header flag on a disguised container gives 1 | 2 = 3.
  body.flags = (header_flag_ ? kFlagHeaderFlag : 0) | (disguised_ ? kFlagDisguised : 0);
  body.data_blocks = geometry_.data_blocks;
  body.meta_blocks = geometry_.meta_blocks;
  body.data_offset = geometry_.data_offset;
  body.nonce_prefix = nonce_prefix_;
  body.slot_mask = slot_mask();
  // Only after both copies are flushed does persisted_counter_ take this value.
  body.write_counter = write_counter();
  body.created = created_;
  body.written_at = unix_now();
  KX_TRY(seal_header_body(header_image_, body, header_key_));

  // Copy B is touched only once copy A is on disk, so one whole copy always survives a crash.
  headers_dirty_ = true;
  KX_TRY(write_at(file_, kCopyAOffset, header_image_));
  KX_TRY(flush_counted());
  KX_TRY(write_at(file_, kCopyBOffset, header_image_));
  KX_TRY(flush_counted());
  headers_dirty_ = false;
  persisted_counter_ = body.write_counter;
  return ok();
}

// The failure is counted and still returned, so callers see the error while the counter records
// how many flushes failed.
Result<void> Container::flush_counted() {
  Result<void> flushed = flush_file(file_);
  if (!flushed.ok()) failed_flushes_.fetch_add(1, std::memory_order_release);
  return flushed;
}

Result<void> Container::seal_header_body(MutableBytes image, const HeaderBody& body, ByteView header_key) {
  MutableBytes nonce = image.subspan(kBodyNonceOffset, kGcmNonceSize);
  KX_TRY(random_bytes(nonce));
  SecureBytes plain(kBodySize);
  body.serialize(plain);
  return aes256gcm_seal(header_key, nonce, label_bytes(kBodyLabel, 5), plain, image.subspan(kBodyOffset, kBodySize),
                        image.subspan(kBodyTagOffset, kGcmTagSize));
}

// Fails when the tag does not verify: a wrong key, or any changed nonce, body or tag byte.
// HeaderBody::parse itself checks nothing.
Result<HeaderBody> Container::open_header_body(ByteView image, ByteView header_key) {
  SecureBytes plain(kBodySize);
  KX_TRY(aes256gcm_open(header_key, image.subspan(kBodyNonceOffset, kGcmNonceSize), label_bytes(kBodyLabel, 5),
                        image.subspan(kBodyOffset, kBodySize), image.subspan(kBodyTagOffset, kGcmTagSize), plain));
  return HeaderBody::parse(plain);
}

// Without a salt, the index in the info string separates the slots: index 2 gives "kx/slot/2", so
// one secret yields a different key per slot.
Result<SecureBytes> Container::slot_key(ByteView secret, uint8_t index) {
  std::string info = "kx/slot/" + std::to_string(index);
  return hkdf_sha256(secret, {}, label_bytes(info.data(), info.size()), kAesKeySize);
}

// The whole 96 bytes are filled with random data first, and the seal overwrites only bytes 12..59.
Result<void> Container::seal_slot(ByteView key, uint8_t index, MutableBytes slot) const {
  KX_TRY(random_bytes(slot));  // fresh nonce and a fresh random tail
  auto aad = slot_aad(index);
  return aes256gcm_seal(key, slot.subspan(kSlotNonceOffset, kGcmNonceSize), aad, master_key_,
                        slot.subspan(kSlotKeyOffset, kMasterKeySize), slot.subspan(kSlotTagOffset, kGcmTagSize));
}

Result<SecureBytes> Container::open_slot(ByteView key, uint8_t index, ByteView slot) {
  SecureBytes master(kMasterKeySize);
  auto aad = slot_aad(index);
  KX_TRY(aes256gcm_open(key, slot.subspan(kSlotNonceOffset, kGcmNonceSize), aad,
                        slot.subspan(kSlotKeyOffset, kMasterKeySize), slot.subspan(kSlotTagOffset, kGcmTagSize),
                        master));
  return master;
}

Result<void> Container::store_slot(uint8_t index, ByteView key) {
  std::array<uint8_t, kSlotSize> sealed{};
  KX_TRY(seal_slot(key, index, sealed));
  return replace_slot(index, sealed, true);
}

// The slot bytes and the mask are saved first, so a failed header write can put back the image it
// replaced.
Result<void> Container::replace_slot(uint8_t index, ByteView bytes, bool filled) {
  MutableBytes slot(header_image_.data() + slot_offset(index), kSlotSize);
  std::array<uint8_t, kSlotSize> previous{};
  std::copy(slot.begin(), slot.end(), previous.begin());
  const uint8_t previous_mask = slot_mask();
  const auto bit = static_cast<uint8_t>(1u << index);
  std::copy(bytes.begin(), bytes.end(), slot.begin());
  // For index 3 the bit is 0x08: filling it in mask 0x01 gives 0x09, and clearing it gives mask &
  // 0xF7.
  slot_mask_.store(filled ? previous_mask | bit : previous_mask & ~bit);
  Result<void> written = write_headers();
  if (!written.ok()) {
    // The caller reports the change as failed and drops its secret: the next header write must
    // store the slot as it was, over whatever part of this write reached the disk.
    std::copy(previous.begin(), previous.end(), slot.begin());
    slot_mask_.store(previous_mask);
  }
  return written;
}

// Three passes of fresh noise cover bytes 64..795 of each copy: salt, slots and sealed body. The
// lockout record at 0..63 is left in place. Each write is flushed before the next, and any failure
// stops the passes.
Result<void> Container::erase_key_material(const File& file) {
  std::array<uint8_t, kErasedSize> noise{};
  for (int pass = 0; pass < 3; ++pass) {
    KX_TRY(random_bytes(noise));
    KX_TRY(write_at(file, kCopyAOffset + kErasedOffset, noise));
    KX_TRY(flush_file(file));
    KX_TRY(write_at(file, kCopyBOffset + kErasedOffset, noise));
    KX_TRY(flush_file(file));
  }
  return ok();
}

}  // namespace kx
