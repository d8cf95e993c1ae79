// The container file format: every offset, size and label of the file in one place, and the
// encoders and decoders of its plain lockout record and its sealed header body.
//
// File: header copy A at 0, header copy B at 4096, the meta region (the allocation bitmap) at 8192,
// then the data region. Each region is an array of block records of B + 28 bytes. Integers are
// little-endian except the counter half of a record nonce, which is big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {

enum class Slot : uint8_t { Password = 0, Recovery = 1, Device = 2, Panic = 3 };
enum class Region : uint8_t { Meta = 0, Data = 1 };

namespace format {

// ---- file regions ----
inline constexpr uint64_t kHeaderCopySize = 4096;  // one header copy
inline constexpr uint64_t kCopyAOffset = 0;        // header copy A
inline constexpr uint64_t kCopyBOffset = 4096;     // header copy B, written after A is flushed
inline constexpr uint64_t kMetaOffset = 8192;      // first meta record
inline constexpr uint64_t kMinFileSize = 8192;     // both header copies

// ---- header copy (4096 bytes; bytes no field covers are random) ----
inline constexpr size_t kLockoutOffset = 0;     // plain lockout record; random when disguised
inline constexpr size_t kLockoutSize = 64;
inline constexpr size_t kSaltOffset = 64;       // salt of the password KDF
inline constexpr size_t kSaltSize = 32;
inline constexpr size_t kSlotsOffset = 96;      // four key slots, 96 bytes each
inline constexpr size_t kSlotSize = 96;
inline constexpr size_t kSlotCount = 4;
inline constexpr size_t kBodyNonceOffset = 512;  // fresh random nonce of every header write
inline constexpr size_t kBodyOffset = 524;       // sealed header body
inline constexpr size_t kBodySize = 256;
inline constexpr size_t kBodyTagOffset = 780;    // GCM tag of the body
inline constexpr size_t kErasedOffset = 64;      // salt, slots and sealed body: what erasure overwrites
inline constexpr size_t kErasedSize = 732;

inline constexpr size_t slot_offset(size_t index) { return kSlotsOffset + kSlotSize * index; }

// ---- key slot (96 bytes) ----
inline constexpr size_t kSlotNonceOffset = 0;   // GCM nonce
inline constexpr size_t kSlotKeyOffset = 12;    // the master key, sealed
inline constexpr size_t kSlotTagOffset = 44;    // GCM tag; bytes 60..95 stay random
inline constexpr size_t kMasterKeySize = 32;
inline constexpr char kSlotLabel[] = "KXSLOT";  // additional data: the label, then the slot index byte
inline constexpr size_t kSlotAadSize = 7;

// ---- lockout record (64 bytes, plain) ----
inline constexpr char kLockoutMagic[] = "KXLT";  // offset 0, 4 bytes
inline constexpr uint16_t kFormatVersion = 1;    // offset 4, uint16
// offset 6 uint16 header_flag; 8 uint8 kdf_id; 9..11 zero; 12 uint32 memcost; 16 uint32 iterations;
// 20 uint32 lanes; 24 uint32 failed_attempts; 28 int64 locked_until; 36..59 zero; 60 uint32 CRC-32 of 0..59
inline constexpr size_t kLockoutCrcOffset = 60;

// ---- header body (256 bytes, sealed under header_key) ----
// 0 container_id[16]; 16 uint32 block_size; 20 uint32 flags; 24 uint64 data_blocks; 32 uint64 meta_blocks;
// 40 uint64 data_offset; 48 nonce_prefix[4]; 52 uint8 slot_mask; 53 uint8 destroyed; 54..55 zero;
// 56 uint64 write_counter; 64 int64 created; 72 int64 written_at; 80..255 zero
inline constexpr char kBodyLabel[] = "KXHDR";     // additional data of the body, 5 bytes
inline constexpr uint32_t kFlagHeaderFlag = 1;    // flags bit 0: the creator's header flag
inline constexpr uint32_t kFlagDisguised = 2;     // flags bit 1: no plain lockout record
inline constexpr size_t kContainerIdSize = 16;
inline constexpr size_t kNoncePrefixSize = 4;

// ---- block record (B + 28 bytes) ----
inline constexpr size_t kRecordNonceSize = 12;    // nonce_prefix, then the write counter big-endian
inline constexpr size_t kRecordOverhead = 28;     // nonce and tag around the ciphertext
inline constexpr char kDataLabel[] = "KXBLK";     // additional data: label, container_id, uint64 index
inline constexpr char kMetaLabel[] = "KXMAP";
inline constexpr size_t kRecordAadSize = 29;

// ---- reserve meta blocks: the meta blocks past the bitmap, which earlier builds never touch ----
// The last one holds the reserve journal, a meta record sealed for its own index. Before data
// records are rewritten in place, a journal naming them goes out, preceded by whole copies of
// those that keep stored bytes (each sealed for its own data block) in the reserve blocks just
// before it. A record torn in place is then taken from its copy, or, without one, becomes a hole
// (zeros): its whole content belonged to the interrupted write. A batch writes its blocks without
// a copy in place first; once all of those are whole, the repair writes every copy whose block
// still holds an older record, so the blocks with copies that one journal names land together. A
// journal stays from a writable open to a clean close, so one present at open says the last
// session did not end cleanly. A copy is the very record its block then gets in place, and a batch
// of one copy whose journal would read the same as the one in the file writes its copy alone.
// Journal plaintext, zero past its entries:
//   0 8 bytes "KXJRNL01"; 8 uint32 copies; 12 uint32 runs;
//   16: copies x uint64 data block, in reserve order;
//   then runs x {uint64 first data block, uint64 count, uint64 counter}: blocks rewritten without
//   a copy, the first under `counter` and each next one under the next value, with the journal's
//   nonce prefix, so that only a record this write tore is taken for one. The runs lie within the
//   data region and together name each block at most once: a journal whose runs reach past the
//   region, or name more blocks than it has, is damaged.
inline constexpr char kJournalMagic[] = "KXJRNL01";
inline constexpr size_t kJournalHeaderSize = 16;
inline constexpr size_t kJournalCopySize = 8;
inline constexpr size_t kJournalRunSize = 24;
inline constexpr uint64_t kMinReserveBlocks = 2;  // one copy and the journal

// ---- key hierarchy: HKDF-SHA256 of the master key, no salt ----
inline constexpr char kHeaderKeyLabel[] = "kx/header";
inline constexpr char kDataKeyLabel[] = "kx/data";
inline constexpr char kMapKeyLabel[] = "kx/map";

// ---- geometry limits ----
inline constexpr uint32_t kMinBlockSize = 4096;
inline constexpr uint32_t kMaxBlockSize = 1u << 20;
inline constexpr uint64_t kMaxExtraMetaBlocks = 1024;

// ---- write counter ----
inline constexpr uint64_t kMaxWriteCounter = 1ull << 40;       // the last counter a record may carry
inline constexpr uint64_t kCounterPersistInterval = 4096;      // most records between two header writes
inline constexpr uint64_t kCounterReopenStep = 0x100000;       // every open skips this far past the stored value

}  // namespace format

// The fixed shape of a container, decided at creation.
struct Geometry {
  uint32_t block_size = 0;
  uint64_t data_blocks = 0;
  uint64_t meta_blocks = 0;
  uint64_t data_offset = 0;

  // Checks a creation request in order (block size, capacity, reserve) and derives the rest.
  static Result<Geometry> compute(uint64_t size_bytes, uint32_t block_size, uint64_t extra_meta_blocks);

  uint64_t record_size() const { return uint64_t{block_size} + format::kRecordOverhead; }
  uint64_t file_size() const { return data_offset + data_blocks * record_size(); }
};

bool valid_block_size(uint64_t block_size);
// Blocks of the allocation bitmap: one bit per data block.
uint64_t bitmap_blocks(uint64_t data_blocks, uint32_t block_size);

struct LockoutRecord {
  uint16_t version = format::kFormatVersion;
  uint16_t header_flag = 0;
  uint8_t kdf_id = 0;
  uint32_t kdf_memcost = 0;
  uint32_t kdf_iterations = 0;
  uint32_t kdf_lanes = 0;
  uint32_t failed_attempts = 0;
  int64_t locked_until = 0;

  std::array<uint8_t, format::kLockoutSize> serialize() const;
  // Checks the magic, the CRC and the KDF identifier, in that order; not the version.
  static Result<LockoutRecord> parse(ByteView bytes);
};

struct HeaderBody {
  std::array<uint8_t, format::kContainerIdSize> container_id{};
  uint32_t block_size = 0;
  uint32_t flags = 0;
  uint64_t data_blocks = 0;
  uint64_t meta_blocks = 0;
  uint64_t data_offset = 0;
  std::array<uint8_t, format::kNoncePrefixSize> nonce_prefix{};
  uint8_t slot_mask = 0;
  uint8_t destroyed = 0;
  uint64_t write_counter = 0;
  int64_t created = 0;
  int64_t written_at = 0;

  // `out` is the body's 256 bytes; the caller keeps them in secure memory.
  void serialize(MutableBytes out) const;
  static HeaderBody parse(ByteView bytes);  // no checks: the open path makes them
};

// What a reserve journal names: the copies of data records the reserve blocks before it hold,
// and the runs of data blocks rewritten without a copy.
struct ReserveJournal {
  struct Run {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t counter = 0;  // the write counter of the first block's record
  };
  std::vector<uint64_t> copies;  // the data blocks whose copies the reserve holds
  std::vector<Run> runs;

  // Runs one block of `block_size` bytes holds beside `copies` copies.
  static uint64_t run_capacity(uint32_t block_size, uint64_t copies);
  // Adds block `index`, written under `counter`, to the last run when it follows it there, else
  // starts a run.
  void add_to_runs(uint64_t index, uint64_t counter);
  // The journal's bytes up to its last entry; the block's plaintext is these followed by zeros.
  std::vector<uint8_t> serialize() const;
  // Checks the magic, that the entries fit the block and at most `max_copies` copies, and that the
  // runs lie within the region's `data_blocks` blocks and together name no more than it holds, as
  // a batch names each of its blocks once: a repair reads each block a journal names.
  static Result<ReserveJournal> parse(ByteView bytes, uint64_t max_copies, uint64_t data_blocks);
};

// Additional data of a block record: the region's label, the container id and the index.
std::array<uint8_t, format::kRecordAadSize> record_aad(Region region,
                                                       const std::array<uint8_t, format::kContainerIdSize>& id,
                                                       uint64_t index);
// Additional data of key slot `index`.
std::array<uint8_t, format::kSlotAadSize> slot_aad(uint8_t index);

}  // namespace kx
