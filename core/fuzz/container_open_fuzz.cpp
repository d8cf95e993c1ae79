// Container files from anywhere: opening one of arbitrary bytes ends in the container or an error,
// never a crash or a hang; a failed open changes nothing but what it may (the lockout records, and
// the key material when the panic password wipes it); a writable open leaves both header copies
// identical and the container open again; a block written through the block device reads back.
//
// Input (container_input.h): a mode byte, a hole byte, then the file. The sealed parts (slots and
// header body) are opaque to mutation, so with kForge the target plays someone who made the file
// and knows its keys: it fixes the lockout CRCs, seals the recovery slot (and with kPassword the
// password or panic slot) over the master key it knows, and seals each body from the plaintext that
// stands in its place. The header's checks then meet any geometry, flags and counters. So does the
// reserve journal, with the copies it names, which an open after an unclean close repairs from.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "block/block_device.h"
#include "container/container.h"
#include "container_input.h"
#include "crypto/primitives.h"
#include "fuzz_support.h"
#include "util/coding.h"

namespace {

using namespace kx;
using kx::fuzz::text_bytes;
using kx::fuzz::value_of;
using namespace kx::format;
using namespace kx::fuzz::container_input;

SecureBytes filled(uint8_t byte) { return SecureBytes(kMasterKeySize, byte); }

// Costs a run can afford: the light parameters or cheaper.
bool kdf_is_cheap(const KdfParams& kdf) {
  if (kdf.id == kKdfArgon2id) return kdf.memcost <= 8192 && kdf.iterations <= 1 && kdf.lanes <= 1;
  return kdf.memcost <= 16384 && kdf.lanes <= 1;  // scrypt: N and p
}

// The parameters the open path takes: the disguise profile's, else those of the first lockout
// record that parses. Nothing when no record parses (the open then fails before any KDF runs).
std::optional<KdfParams> open_kdf_params(ByteView file, uint8_t mode) {
  if (mode & kDisguised) return value_of(Container::disguise_kdf_params(0));
  for (uint64_t copy : {kCopyAOffset, kCopyBOffset}) {
    auto record = LockoutRecord::parse(file.subspan(copy, kLockoutSize));
    if (record.ok())
      return KdfParams{record.value().kdf_id, record.value().kdf_memcost, record.value().kdf_iterations,
                       record.value().kdf_lanes, {}};
  }
  return std::nullopt;
}

void seal_slot(MutableBytes image, uint8_t index, ByteView secret) {
  std::string label = "kx/slot/" + std::to_string(index);
  SecureBytes key = value_of(hkdf_sha256(secret, {}, text_bytes(label.c_str()), kAesKeySize));
  MutableBytes slot = image.subspan(slot_offset(index), kSlotSize);
  SecureBytes master = filled(kMasterKeyByte);
  FUZZ_CHECK(aes256gcm_seal(key, slot.subspan(kSlotNonceOffset, kGcmNonceSize), slot_aad(index), master,
                            slot.subspan(kSlotKeyOffset, kMasterKeySize), slot.subspan(kSlotTagOffset, kGcmTagSize))
                 .ok());
}

void seal_body(MutableBytes image) {
  SecureBytes header_key = value_of(hkdf_sha256(filled(kMasterKeyByte), {}, text_bytes(kHeaderKeyLabel), kAesKeySize));
  SecureBytes plain(image.begin() + kBodyOffset, image.begin() + kBodyOffset + kBodySize);
  FUZZ_CHECK(aes256gcm_seal(header_key, image.subspan(kBodyNonceOffset, kGcmNonceSize), text_bytes(kBodyLabel), plain,
                            image.subspan(kBodyOffset, kBodySize), image.subspan(kBodyTagOffset, kGcmTagSize))
                 .ok());
}

// The password's KDF output for these parameters and salt. Both copies usually share the salt, and
// a run costs mostly derivations, so the last one is kept.
Result<SecureBytes> derive_password(const KdfParams& kdf) {
  static std::optional<std::pair<KdfParams, SecureBytes>> last;
  auto same = [](const KdfParams& a, const KdfParams& b) {
    return a.id == b.id && a.memcost == b.memcost && a.iterations == b.iterations && a.lanes == b.lanes &&
           a.salt == b.salt;
  };
  if (last && same(last->first, kdf)) return last->second;
  KX_ASSIGN_OR_RETURN(SecureBytes derived, kdf_derive(text_bytes(kPasswordText), kdf, kMasterKeySize));
  last.emplace(kdf, derived);
  return derived;
}

// Seals the plaintext in the middle of a block record in place, under the nonce it holds and the
// forged master key, as the record of block `index` of `region`.
void seal_record(MutableBytes record, Region region, uint64_t index, const HeaderBody& body) {
  const size_t block = body.block_size;
  const char* label = region == Region::Data ? kDataKeyLabel : kMapKeyLabel;
  SecureBytes key = value_of(hkdf_sha256(filled(kMasterKeyByte), {}, text_bytes(label), kAesKeySize));
  SecureBytes plain(record.begin() + kRecordNonceSize, record.begin() + kRecordNonceSize + block);
  FUZZ_CHECK(aes256gcm_seal(key, record.first(kRecordNonceSize), record_aad(region, body.container_id, index),
                            plain, record.subspan(kRecordNonceSize, block),
                            record.subspan(kRecordNonceSize + block, kGcmTagSize))
                 .ok());
}

// Seals the reserve journal of the geometry the plaintext body of copy A gives, and the copies its
// plaintext names, each for its data block, as a journal's writer could: mutations then reach the
// journal's parser and the repair behind it.
void forge_journal(MutableBytes file, const HeaderBody& body) {
  if (!valid_block_size(body.block_size) || body.meta_blocks < kMinReserveBlocks) return;
  const uint64_t record = uint64_t{body.block_size} + kRecordOverhead;
  if (body.meta_blocks > (file.size() - kMetaOffset) / record) return;
  const uint64_t journal = body.meta_blocks - 1;
  MutableBytes at = file.subspan(kMetaOffset + journal * record, record);
  const uint8_t* entries = at.data() + kRecordNonceSize;
  const uint64_t copies = std::min<uint64_t>({load_le32(entries + 8), journal,
                                              (body.block_size - kJournalHeaderSize) / kJournalCopySize});
  for (uint64_t i = 0; i < copies; ++i) {
    const uint64_t block = load_le64(entries + kJournalHeaderSize + i * kJournalCopySize);
    seal_record(file.subspan(kMetaOffset + (journal - copies + i) * record, record), Region::Data, block, body);
  }
  seal_record(at, Region::Meta, journal, body);
}

// A record with the magic gets the CRC of its bytes, so mutations of its fields are seen.
void fix_lockout_crc(MutableBytes image) {
  if (std::equal(image.begin(), image.begin() + 4, kLockoutMagic))
    store_le32(image.data() + kLockoutCrcOffset, static_cast<uint32_t>(crc32(0L, image.data(), kLockoutCrcOffset)));
}

// Seals the slots and the body of one copy; `kdf` is what the open path will derive with.
void forge_copy(MutableBytes image, uint8_t mode, const std::optional<KdfParams>& kdf) {
  seal_slot(image, static_cast<uint8_t>(Slot::Recovery), filled(kRecoverySecretByte));
  if ((mode & kPassword) && kdf) {
    KdfParams salted = *kdf;
    std::copy_n(image.begin() + kSaltOffset, kSaltSize, salted.salt.begin());
    auto derived = derive_password(salted);
    if (derived.ok()) seal_slot(image, static_cast<uint8_t>(mode & kPanic ? Slot::Panic : Slot::Password), derived.value());
  }
  seal_body(image);
}

Result<std::unique_ptr<Container>> open_container(const std::string& path, uint8_t mode, bool read_only) {
  OpenOptions options{(mode & kDisguised) != 0, 0, read_only, true};
  if (mode & kPassword) {
    ByteView password = text_bytes(kPasswordText);
    return Container::open_with_password(path, options, SecureBytes(password.begin(), password.end()));
  }
  return Container::open_with_secret(path, static_cast<int>(Slot::Recovery), filled(kRecoverySecretByte), options);
}

// A failed open may rewrite the lockout records and, when the panic password opened its slot, wipe
// the key material; every other byte of the headers stays, and so does the file's size.
void check_failed_open_kept(const std::string& path, const std::vector<uint8_t>& headers, uint64_t size,
                            uint8_t mode) {
  FUZZ_CHECK(std::filesystem::file_size(path) == size);
  std::vector<uint8_t> now = fuzz::read_file_bytes(path, 0, headers.size());
  FUZZ_CHECK(now.size() == headers.size());
  const bool may_wipe = (mode & kPassword) && !(mode & kReadOnly);
  for (size_t i = 0; i < now.size(); ++i) {
    size_t in_copy = i % kHeaderCopySize;
    bool lockout = in_copy < kLockoutSize;
    bool erased = in_copy >= kErasedOffset && in_copy < kErasedOffset + kErasedSize;
    FUZZ_CHECK(now[i] == headers[i] || lockout || (may_wipe && erased));
  }
}

// Reads a record of each region, then works through a block device, whose bitmap comes from the
// meta region (or is rebuilt from the data records when a bitmap record is torn). When writable,
// the first block is written whole, so its old record is not needed, and must read back; a write
// across the boundary of the second and third block and a trim may fail on damaged records, never
// crash.
// Returns the block written, or nothing.
std::vector<uint8_t> use_blocks(Container& c) {
  std::vector<uint8_t> block(c.block_size());
  (void)c.read_block(Region::Meta, 0, block);
  if (c.data_blocks() > 0) (void)c.read_block(Region::Data, c.data_blocks() - 1, block);
  auto created = BlockDevice::create(&c, 8);
  if (!created.ok()) return {};
  std::unique_ptr<BlockDevice> device = std::move(created).value();
  const uint64_t capacity = uint64_t{c.block_size()} * c.data_blocks();
  std::vector<uint8_t> span(static_cast<size_t>(std::min<uint64_t>(capacity, 64)));
  const uint64_t boundary = capacity > c.block_size() ? c.block_size() - span.size() / 2 : 0;
  (void)device->read(boundary, span);
  if (c.read_only() || capacity == 0) return {};

  std::vector<uint8_t> pattern(c.block_size());
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  FUZZ_CHECK(device->write(0, pattern).ok());
  if (boundary != 0 && capacity >= boundary + c.block_size() + span.size())
    (void)device->write(boundary + c.block_size(), span);
  if (c.data_blocks() > 2) (void)device->trim(c.data_blocks() - 1, 1);
  FUZZ_CHECK(device->read(0, block).ok() && block == pattern);
  if (!device->flush().ok()) return {};  // a stored counter at its limit refuses new records
  return pattern;
}

// The first block, through a new block device, equals what was written there.
void check_block_reads_back(Container& c, const std::vector<uint8_t>& written) {
  std::unique_ptr<BlockDevice> device = value_of(BlockDevice::create(&c, 8));
  std::vector<uint8_t> block(c.block_size());
  FUZZ_CHECK(device->read(0, block).ok() && block == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint64_t hole = data[1] * kHoleUnit;
  std::vector<uint8_t> file(data + 2, data + size);

  if (file.size() >= kMinFileSize) {
    const bool forge = (mode & kForge) != 0;
    MutableBytes copy_a = MutableBytes(file).subspan(kCopyAOffset, kHeaderCopySize);
    MutableBytes copy_b = MutableBytes(file).subspan(kCopyBOffset, kHeaderCopySize);
    if (forge && !(mode & kDisguised)) {
      fix_lockout_crc(copy_a);
      fix_lockout_crc(copy_b);
    }
    std::optional<KdfParams> kdf = open_kdf_params(file, mode);
    // Costs within the limits are honoured, so a run with them would take seconds or gigabytes;
    // costs beyond them are refused before anything runs, and stay in.
    if ((mode & kPassword) && kdf && check_kdf_params(*kdf).ok() && !kdf_is_cheap(*kdf)) return 0;
    if (forge) {
      forge_journal(file, HeaderBody::parse(copy_a.subspan(kBodyOffset, kBodySize)));
      forge_copy(copy_a, mode, kdf);
      forge_copy(copy_b, mode, kdf);
    }
  }
  static const std::string path = fuzz::scratch_path("c.vault");
  fuzz::write_whole_file(path, file);
  std::filesystem::resize_file(path, file.size() + hole);
  const uint64_t file_bytes = file.size() + hole;
  const std::vector<uint8_t> headers(file.begin(), file.begin() + std::min<size_t>(file.size(), kMetaOffset));

  const bool read_only = (mode & kReadOnly) != 0;
  auto opened = open_container(path, mode, read_only);
  if (!opened.ok()) {
    FUZZ_CHECK(opened.error().code != Status::Ok && !opened.error().message.empty());
    check_failed_open_kept(path, headers, file_bytes, mode);
    return 0;
  }
  std::unique_ptr<Container> c = std::move(opened).value();
  FUZZ_CHECK(c->file_bytes() <= file_bytes);
  const std::vector<uint8_t> written = use_blocks(*c);
  c.reset();

  if (!read_only) {
    std::vector<uint8_t> now = fuzz::read_file_bytes(path, 0, kMetaOffset);
    FUZZ_CHECK(std::equal(now.begin(), now.begin() + kHeaderCopySize, now.begin() + kHeaderCopySize));
  }
  // What opened once opens again, with what was written in it.
  c = value_of(open_container(path, mode, true));
  if (!written.empty()) check_block_reads_back(*c, written);
  return 0;
}
