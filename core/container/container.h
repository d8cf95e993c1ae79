// One open container file: the file with its writer lock, the header image both copies are written
// from, the geometry, the key hierarchy and the block-write counter, behind one mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "container/format.h"
#include "crypto/kdf.h"
#include "crypto/secure_memory.h"
#include "frame/result.h"
#include "platform/file.h"

namespace kx {

struct CreateParams {
  uint64_t size_bytes = 0;  // data capacity, rounded up to whole blocks
  uint32_t block_size = 16384;
  KdfParams kdf = default_kdf_params();  // the salt is ignored: creation makes one
  bool disguised = false;
  uint8_t disguise_profile = 0;  // replaces `kdf` when disguised
  bool header_flag = false;
  uint64_t extra_meta_blocks = 4;  // reserve meta blocks beyond the bitmap
};

// One block of a batched write: its index in the region and its B plaintext bytes.
struct BlockWrite {
  uint64_t index = 0;
  ByteView data;
  // The block holds bytes stored before that this write does not replace: its new record goes to
  // the reserve first, so a process killed inside the write in place loses neither.
  bool keeps_stored = false;
};

struct OpenOptions {
  bool disguised = false;
  uint8_t disguise_profile = 0;
  bool read_only = false;
  bool panic_wipe = false;
};

// What an opener found: the master key and the slot it came from.
struct UnlockedKey {
  SecureBytes master_key;
  bool panic = false;
  uint8_t slot = 0;
  bool from_secondary = false;  // the slot opened in the secondary copy only
};

struct LockoutInfo {
  uint32_t failed_attempts = 0;
  int64_t locked_until = 0;
};

class Container {
 public:
  // Turns the primary and secondary header images into the master key, given the KDF parameters
  // with the salt filled in.
  using Opener = std::function<Result<UnlockedKey>(ByteView primary, ByteView secondary, const KdfParams& kdf)>;

  static Result<std::unique_ptr<Container>> create(const std::string& path, const SecureBytes& password,
                                                   const CreateParams& params);
  static Result<std::unique_ptr<Container>> open_with_password(const std::string& path, const OpenOptions& options,
                                                               const SecureBytes& password);
  // Slot 1 (recovery) or 2 (device), with its raw 32-byte secret.
  static Result<std::unique_ptr<Container>> open_with_secret(const std::string& path, int slot,
                                                             const SecureBytes& secret, const OpenOptions& options);
  static Result<std::unique_ptr<Container>> open(const std::string& path, const OpenOptions& options,
                                                 const Opener& opener);
  // The plain lockout state of either header copy; 0 and 0 when neither has one. Needs no key.
  static Result<LockoutInfo> read_lockout(const std::string& path);
  static Result<KdfParams> disguise_kdf_params(uint8_t profile);

  // A writable container stores a moved counter before it closes.
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  bool has_slot(int slot) const;
  Result<SecureBytes> derive_subkey(const char* label) const;
  Result<void> check_writable() const;

  const std::string& path() const { return path_; }
  uint32_t block_size() const { return geometry_.block_size; }
  uint64_t data_blocks() const { return geometry_.data_blocks; }
  uint64_t meta_blocks() const { return geometry_.meta_blocks; }
  uint64_t file_bytes() const { return geometry_.file_size(); }  // the size the file must have
  // A snapshot: the counter moves under a mounted file system.
  uint64_t write_counter() const { return write_counter_.load(std::memory_order_relaxed); }
  bool disguised() const { return disguised_; }
  bool header_flag() const { return header_flag_; }
  bool read_only() const { return read_only_; }
  bool destroyed() const { return destroyed_.load(std::memory_order_acquire); }
  uint8_t slot_mask() const { return slot_mask_.load(std::memory_order_relaxed); }
  const std::array<uint8_t, format::kContainerIdSize>& container_id() const { return container_id_; }

  // ---- block records ----
  Result<void> write_block(Region region, uint64_t index, ByteView data);
  // As write_block for each block in turn, but sealed in parallel and with adjacent records
  // written together. Data records are journaled when the reserve can hold a journal: a journal
  // naming a batch, with copies of its blocks that keep stored bytes, goes out before the batch is
  // written in place. The blocks without copies are written first, then those with copies, each in
  // the order given; the blocks with copies of one batch land together, wherever in the file's
  // counter interval it starts. On failure the blocks before the failing one may be on disk; every
  // counter value taken stays taken.
  Result<void> write_blocks(Region region, std::span<const BlockWrite> blocks);
  // True when a record was decrypted; false when it was never written (`out` is then zeros).
  Result<bool> read_block(Region region, uint64_t index, MutableBytes out);
  // What read_block returns for blocks first, first + 1, ... into out[0], out[1], ...: each block
  // on its own, the records read and opened in parallel.
  std::vector<Result<bool>> read_blocks(Region region, uint64_t first, std::span<const MutableBytes> out);
  // Records one batch seals or opens at most; callers size their batches by it.
  uint64_t batch_blocks() const;
  // Data blocks that keep stored bytes one batch lands together, whatever moment the process dies
  // (the copies one journal names); 0 when the reserve holds no journal.
  uint64_t atomic_blocks() const { return copy_slots(); }
  // Whether a record was ever written (its nonce or tag is not zero), without decrypting it.
  Result<bool> has_record(Region region, uint64_t index);
  // Runs [first, end) of data blocks whose records the file may hold; every other block's record
  // is a hole in the file, never written or discarded.
  Result<std::vector<std::pair<uint64_t, uint64_t>>> records_in_data();
  Result<void> discard_blocks(uint64_t first, uint64_t count);
  // Stores the headers when the counter moved, or a header write or flush failed since the last
  // header write that succeeded, else flushes the file.
  Result<void> sync();
  // The reserve journal was there at open: the last writable session did not close cleanly, so the
  // allocation bitmap may be stale. Stays true until note_bitmap_rebuilt.
  bool closed_uncleanly() const;
  // The bitmap was rebuilt from the records and synced: a clean close may now clear the journal.
  void note_bitmap_rebuilt();
  // After an unclean close the open keeps the journal it found, so that a second kill leaves the
  // next open the blocks it names to look at. Once the rebuilt bitmap is synced this writes the
  // session's own in its place, before anything discards a record the found one names.
  Result<void> replace_found_journal();
  // The data blocks the journal of the interrupted session named: their records may have changed
  // since the bitmap was last written, or been repaired into holes. Set at open.
  const std::vector<uint64_t>& journal_blocks() const { return journal_blocks_; }
  // Flushes of the file that failed since the object was made. A failed flush may drop what was
  // written before it, so a caller that wrote records since its last successful sync and sees this
  // move cannot count on them.
  uint64_t failed_flushes() const { return failed_flushes_.load(std::memory_order_acquire); }

  // ---- key slots and key destruction; each needs a writable container. Password KDFs run before
  // the mutex is taken, which is then held to check, seal and write. A failed change leaves the
  // slots as they were. ----
  Result<void> add_panic_slot(const SecureBytes& panic_password);
  // Seals the master key under a recovery secret of 32 bytes, replacing any earlier one.
  Result<void> add_recovery_slot(ByteView secret);
  // Seals the master key under a device secret of 32 bytes, replacing any earlier binding.
  Result<void> bind_device(ByteView secret);
  Result<void> change_password(const SecureBytes& old_password, const SecureBytes& new_password);
  // Slot 1, 2 or 3; the password slot stays.
  Result<void> remove_slot(int index);
  // Erases the key material on disk and wipes the keys; every later operation fails with Destroyed.
  // The object is destroyed even when the erasure fails, which the result then reports.
  Result<void> destroy_keys();

 private:
  Container() = default;

  Result<void> initialise(const SecureBytes& password, const CreateParams& params, const Geometry& geometry);
  Result<void> derive_working_keys();

  // ---- header persistence and slots; callers hold mutex_ ----
  // Writes the lockout record (unless disguised) and a freshly sealed body into the image, then the
  // image to copy A and copy B, each flushed.
  Result<void> write_headers();
  // Seals master_key_ into the 96 bytes of slot `index`.
  Result<void> seal_slot(ByteView slot_key, uint8_t index, MutableBytes slot) const;
  // Seals into header_image_, sets the mask bit and writes the headers.
  Result<void> store_slot(uint8_t index, ByteView slot_key);
  // Puts `bytes` into slot `index` of the image with its mask bit set or cleared, then writes the
  // headers; when that fails, the slot and the mask are put back as they were.
  Result<void> replace_slot(uint8_t index, ByteView bytes, bool filled);
  // The password KDF with this container's parameters and salt; called without mutex_.
  Result<SecureBytes> derive_outside_lock(const SecureBytes& password) const;
  // HKDF of `secret` into the slot key of `index`, then store_slot.
  Result<void> store_secret_slot(Slot slot, ByteView secret);
  // The recovery or device slot under a raw 32-byte secret; takes the mutex.
  Result<void> add_raw_secret_slot(Slot slot, ByteView secret, const char* size_message);
  // The master key slot `index` of the header image yields under the key made from `secret`, or
  // nothing when it does not open.
  Result<std::optional<SecureBytes>> open_image_slot(ByteView secret, Slot slot) const;
  // A header write or a flush failed since the last header write that succeeded, or the counter
  // moved since then.
  bool headers_pending() const { return headers_dirty_ || write_counter() != persisted_counter_; }
  // flush_file, counting a failure in failed_flushes_.
  Result<void> flush_counted();
  Result<uint64_t> block_offset(Region region, uint64_t index) const;
  Result<void> seal_record(Region region, uint64_t index, uint64_t counter, ByteView plain, uint8_t* record) const;
  Result<bool> open_record(Region region, uint64_t index, const uint8_t* record, MutableBytes out) const;
  // Seals blocks[i] under counter first_counter + i into the record buffer and writes each record
  // at offsets[i], sealing later records while earlier ones are written. With `copies_sealed`, the
  // blocks that keep stored bytes are in the buffer already: their copies went out with the journal.
  Result<void> seal_and_write(Region region, std::span<const BlockWrite> blocks, std::span<const uint64_t> offsets,
                              uint64_t first_counter, bool copies_sealed);
  size_t records_per_task() const;

  // ---- the reserve (reserve.cpp); callers hold mutex_ ----
  uint64_t reserve_first() const;  // the first meta block past the bitmap
  // Copies one journal can name; 0 when the reserve cannot hold a journal beside a copy.
  uint64_t copy_slots() const;
  uint64_t journal_index() const { return geometry_.meta_blocks - 1; }
  // How many of `blocks`, from the first, one journal can name: at least one.
  size_t journal_span(std::span<const BlockWrite> blocks) const;
  // Seals each block of `blocks` that keeps stored bytes into the record buffer, as its record in
  // place will be (blocks[i] under first_counter + i), and a journal naming all of them, then writes
  // those records as copies and the journal in one call, the journal last, into the reserve blocks
  // that end with the journal's.
  Result<void> write_journal(std::span<const BlockWrite> blocks, uint64_t first_counter);
  // At open: what an interrupted session's journal names is repaired (read-only: noted in
  // recovered_); then a writable container writes an empty journal of its own.
  Result<void> recover_from_journal();
  // A torn record written without a copy becomes a hole; a torn record with a copy is taken from
  // it; and a batch that was under way in place (its copies, and every block written without one,
  // whole) is completed from its copies, so that the blocks one journal names with copies land
  // together. `journal_nonce`: the journal record's nonce, its session's prefix and its counter.
  Result<void> repair(const ReserveJournal& journal, ByteView journal_nonce);
  // A data record a journal names as written with `written_with`: whole with that nonce, torn by
  // that write (its first page carries the nonce, its check fails), or anything else.
  enum class RecordState { Written, Torn, Other };
  Result<RecordState> record_state(uint64_t index, const std::array<uint8_t, format::kRecordNonceSize>& written_with);
  // A repaired data record of a read-only session: from its copy, or zeros.
  Result<bool> open_recovered(uint64_t index, MutableBytes out) const;
  // At a clean close: the reserve becomes holes again, the journal with it.
  void clear_reserve();

  static Result<void> seal_header_body(MutableBytes image, const HeaderBody& body, ByteView header_key);
  static Result<HeaderBody> open_header_body(ByteView image, ByteView header_key);
  static Result<SecureBytes> open_slot(ByteView slot_key, uint8_t index, ByteView slot);
  // HKDF of a slot secret (a KDF output or a raw secret) into the key of slot `index`.
  static Result<SecureBytes> slot_key(ByteView secret, uint8_t index);
  // Overwrites salt, slots and body of both copies three times: no secret opens the file again.
  static Result<void> erase_key_material(const File& file);

  static Result<UnlockedKey> password_opener(const SecureBytes& password, ByteView primary, ByteView secondary,
                                             const KdfParams& kdf);
  static Result<UnlockedKey> secret_opener(uint8_t slot, const SecureBytes& secret, ByteView primary,
                                           ByteView secondary);
  // The first of the primary's and the secondary's copy of slot `index` that opens under `key`.
  static std::optional<UnlockedKey> open_slot_in_copies(ByteView key, uint8_t index, ByteView primary, ByteView secondary);

  File file_;
  std::string path_;
  std::array<uint8_t, format::kHeaderCopySize> header_image_{};
  Geometry geometry_;  // the meta region always starts at format::kMetaOffset
  std::array<uint8_t, format::kContainerIdSize> container_id_{};
  bool disguised_ = false;
  bool header_flag_ = false;
  KdfParams kdf_ = default_kdf_params();  // set before the object is shared, never changed after
  bool read_only_ = false;
  std::atomic<bool> destroyed_{false};
  std::atomic<uint8_t> slot_mask_{0};
  uint32_t failed_attempts_ = 0;
  int64_t locked_until_ = 0;
  int64_t created_ = 0;
  std::atomic<uint64_t> write_counter_{0};  // last counter a record carries
  uint64_t persisted_counter_ = 0;          // write_counter_ at the last header write
  // A header write began and did not finish, or a flush failed: the copies on disk may differ from
  // the image or from each other, or not be on disk at all, until the next header write succeeds.
  bool headers_dirty_ = false;
  std::atomic<uint64_t> failed_flushes_{0};
  std::array<uint8_t, format::kNoncePrefixSize> nonce_prefix_{};
  SecureBytes master_key_;
  SecureBytes header_key_;
  SecureBytes data_key_;
  SecureBytes map_key_;
  // Nonce, ciphertext and tag of up to batch_blocks() records; never plaintext. Grown on demand.
  std::vector<uint8_t> record_buffer_;
  // The journal's record, never plaintext; its plaintext, zero past the first journal_plain_used_
  // bytes; and the entries of the journal the file holds (empty when unknown).
  std::vector<uint8_t> journal_record_;
  std::vector<uint8_t> journal_plain_;
  size_t journal_plain_used_ = 0;
  std::vector<uint8_t> journal_in_file_;
  bool unclean_ = false;  // see closed_uncleanly
  bool journal_found_ = false;  // the journal the open found is still the file's
  std::vector<uint64_t> journal_blocks_;
  bool synced_ = true;    // no record written or discarded since the last sync that succeeded
  // Read-only sessions: data blocks the interrupted session tore, with the reserve block holding
  // their copy, or none when they read as zeros. Filled at open, read-only afterwards.
  std::unordered_map<uint64_t, std::optional<uint64_t>> recovered_;
  // Guards every field and all file access once the object exists. Lock order: a block device's
  // mutex, then this one.
  mutable std::mutex mutex_;
};

}  // namespace kx
