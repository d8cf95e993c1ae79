/*
 * Reads and rewrites a container file's bytes at fixed offsets, and opens or seals its encrypted
 * parts with the crypto primitives. The file starts with two 4096-byte images, copy A at 0 and
 * copy B at 4096. Each image holds a plain lockout record with a CRC, a KDF salt at 64, key slots
 * from 96 and a sealed body at 512. Keys form a chain: the password goes through the KDF and HKDF
 * to a slot key, a slot opens the master key, and HKDF subkeys of the master key open the body and
 * each block record. Records are a 12-byte nonce, block_size bytes of ciphertext and a 16-byte
 * tag; failures from the primitives become std::runtime_error through check and take.
 */
#include "raw_container.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "crypto/primitives.h"
#include "util/coding.h"

namespace kx::raw {
namespace {

// The view points into s and leaves out the terminating NUL, so s must outlive it.
ByteView text(const char* s) { return ByteView(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }

// Turns a failed Result into an exception carrying its message, so the helpers below can chain
// calls without passing Results along.
void check(const Result<void>& r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
}

template <typename T>
T take(Result<T> r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// A record's additional data: the region's label, the container id, the index.
std::array<uint8_t, 29> record_aad(const Body& body, bool data_region, uint64_t index) {
  // Layout: 5 label bytes, the 16-byte container id at 5, then the index as little-endian uint64
  // at 21. As additional data, it makes a record fail to open when it is moved to another index,
  // region or container.
  std::array<uint8_t, 29> aad{};
  std::memcpy(aad.data(), data_region ? "KXBLK" : "KXMAP", 5);
  std::copy(body.container_id.begin(), body.container_id.end(), aad.begin() + 5);
  store_le64(aad.data() + 21, index);
  return aad;
}

}  // namespace

std::vector<uint8_t> read_bytes(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  // Failing to open, seek or read the full size all leave the stream failed, so the one check
  // after the read covers each of them.
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (!in) throw std::runtime_error("read_bytes: short read of " + path);
  return bytes;
}

void write_bytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening with in|out does not truncate, so bytes outside the range stay as they were. The file
  // must already exist; otherwise the open fails and the check throws.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write_bytes: failed on " + path);
}

void flip_byte(const std::string& path, uint64_t offset) {
  auto b = read_bytes(path, offset, 1);
  // The mask is nonzero, so the byte always changes, e.g. 0x00 becomes 0x5A.
  b[0] ^= 0x5A;
  write_bytes(path, offset, b);
}

Image read_copy(const std::string& path, Copy copy) {
  auto bytes = read_bytes(path, copy == A ? 0 : 4096, 4096);
  Image image;
  std::copy(bytes.begin(), bytes.end(), image.begin());
  return image;
}

void write_copy(const std::string& path, Copy copy, const Image& image) {
  write_bytes(path, copy == A ? 0 : 4096, std::vector<uint8_t>(image.begin(), image.end()));
}

Lockout parse_lockout(const Image& image) {
  const uint8_t* p = image.data();
  Lockout r;
  // Layout: 4-byte magic, uint16 version at 4 and flag at 6, KDF id at 8, uint32 memcost at 12,
  // iterations at 16, lanes at 20, failed attempts at 24, int64 locked_until at 28, all
  // little-endian.
  r.magic.assign(reinterpret_cast<const char*>(p), 4);
  r.version = load_le16(p + 4);
  r.header_flag = load_le16(p + 6);
  r.kdf_id = p[8];
  r.memcost = load_le32(p + 12);
  r.iterations = load_le32(p + 16);
  r.lanes = load_le32(p + 20);
  r.failed_attempts = load_le32(p + 24);
  r.locked_until = static_cast<int64_t>(load_le64(p + 28));
  // The stored CRC at 60 must equal zlib's CRC-32 of bytes 0 to 59, starting from 0.
  r.crc_ok = load_le32(p + 60) == static_cast<uint32_t>(crc32(0L, p, 60));
  return r;
}

KdfParams kdf_of(const Image& image, std::optional<KdfParams> disguised_profile) {
  KdfParams kdf;
  if (disguised_profile) {
    kdf = *disguised_profile;
  } else {
    Lockout l = parse_lockout(image);
    kdf = KdfParams{l.kdf_id, l.memcost, l.iterations, l.lanes, {}};
  }
  // The salt always comes from bytes 64 to 95 of the image, even when a disguised profile supplies
  // the costs.
  std::copy_n(image.begin() + 64, 32, kdf.salt.begin());
  return kdf;
}

SecureBytes slot_key(ByteView secret, int index) {
  // HKDF with an empty salt and the info "kx/slot/N" (N in decimal) gives each slot its own
  // 32-byte key from the same secret.
  std::string info = "kx/slot/" + std::to_string(index);
  return take(hkdf_sha256(secret, {}, text(info.c_str()), 32));
}

SecureBytes password_slot_key(const Image& image, const std::string& password, int index,
                              std::optional<KdfParams> disguised_profile) {
  SecureBytes pw(password.begin(), password.end());
  return slot_key(take(kdf_derive(pw, kdf_of(image, disguised_profile), 32)), index);
}

std::optional<SecureBytes> open_slot(const Image& image, int index, ByteView key) {
  // A slot is 96 bytes: a 12-byte nonce, the 32-byte sealed master key at 12 and its tag at 44.
  // Slot 3 spans 384 to 479, the last that ends before the body at 512.
  const uint8_t* slot = image.data() + 96 + 96 * index;
  uint8_t aad[7] = {'K', 'X', 'S', 'L', 'O', 'T', static_cast<uint8_t>(index)};
  SecureBytes master(32);
  // A wrong key or a damaged slot returns nothing instead of throwing, so tests can probe keys
  // that should fail.
  if (!aes256gcm_open(key, ByteView(slot, 12), aad, ByteView(slot + 12, 32), ByteView(slot + 44, 16), master).ok())
    return std::nullopt;
  return master;
}

void seal_slot(Image& image, int index, ByteView key, ByteView master_key) {
  uint8_t* slot = image.data() + 96 + 96 * index;
  // Filling all 96 bytes first gives a fresh nonce and random filler in bytes 60 to 95. Sealing
  // then overwrites bytes 12 to 59.
  check(random_bytes(MutableBytes(slot, 96)));
  uint8_t aad[7] = {'K', 'X', 'S', 'L', 'O', 'T', static_cast<uint8_t>(index)};
  check(aes256gcm_seal(key, ByteView(slot, 12), aad, master_key, MutableBytes(slot + 12, 32), MutableBytes(slot + 44, 16)));
}

SecureBytes subkey(ByteView master_key, const std::string& label) {
  return take(hkdf_sha256(master_key, {}, text(label.c_str()), 32));
}

std::optional<Body> open_body(const Image& image, ByteView master_key) {
  // The body is a 12-byte nonce at 512, 256 bytes of ciphertext at 524 and a tag at 780, sealed
  // under the "kx/header" subkey with "KXHDR" as additional data.
  SecureBytes plain(256);
  if (!aes256gcm_open(subkey(master_key, "kx/header"), ByteView(image.data() + 512, 12), text("KXHDR"),
                      ByteView(image.data() + 524, 256), ByteView(image.data() + 780, 16), plain)
           .ok())
    return std::nullopt;
  // Plaintext fields sit at fixed offsets: id 0, block size 16, flags 20, counts 24 and 32, data
  // offset 40, nonce prefix 48, slot mask 52, destroyed 53, write counter 56, timestamps 64 and
  // 72.
  const uint8_t* p = plain.data();
  Body b;
  std::copy_n(p, 16, b.container_id.begin());
  b.block_size = load_le32(p + 16);
  b.flags = load_le32(p + 20);
  b.data_blocks = load_le64(p + 24);
  b.meta_blocks = load_le64(p + 32);
  b.data_offset = load_le64(p + 40);
  std::copy_n(p + 48, 4, b.nonce_prefix.begin());
  b.slot_mask = p[52];
  b.destroyed = p[53];
  b.write_counter = load_le64(p + 56);
  b.created = static_cast<int64_t>(load_le64(p + 64));
  b.written_at = static_cast<int64_t>(load_le64(p + 72));
  return b;
}

void seal_body(Image& image, ByteView master_key, const Body& b) {
  SecureBytes plain(256);
  uint8_t* p = plain.data();
  std::copy(b.container_id.begin(), b.container_id.end(), p);
  store_le32(p + 16, b.block_size);
  store_le32(p + 20, b.flags);
  store_le64(p + 24, b.data_blocks);
  store_le64(p + 32, b.meta_blocks);
  store_le64(p + 40, b.data_offset);
  std::copy(b.nonce_prefix.begin(), b.nonce_prefix.end(), p + 48);
  p[52] = b.slot_mask;
  p[53] = b.destroyed;
  store_le64(p + 56, b.write_counter);
  store_le64(p + 64, static_cast<uint64_t>(b.created));
  store_le64(p + 72, static_cast<uint64_t>(b.written_at));
  // Each seal draws a new nonce, so sealing the same body again under the same subkey does not
  // repeat one.
  check(random_bytes(MutableBytes(image.data() + 512, 12)));
  check(aes256gcm_seal(subkey(master_key, "kx/header"), ByteView(image.data() + 512, 12), text("KXHDR"), plain,
                       MutableBytes(image.data() + 524, 256), MutableBytes(image.data() + 780, 16)));
}

void seal_record_in_place(const std::string& path, const Body& body, ByteView master_key, bool data_region,
                          uint64_t index, const std::vector<uint8_t>& plain) {
  // The record is read whole so that its existing 12-byte nonce is used again. Only the ciphertext
  // and the tag are replaced.
  const uint64_t at = record_offset(body, data_region, index);
  std::vector<uint8_t> record = read_bytes(path, at, body.block_size + 28);
  check(aes256gcm_seal(subkey(master_key, data_region ? "kx/data" : "kx/map"), ByteView(record.data(), 12),
                       record_aad(body, data_region, index), plain, MutableBytes(record.data() + 12, body.block_size),
                       MutableBytes(record.data() + 12 + body.block_size, 16)));
  write_bytes(path, at, record);
}

uint64_t record_offset(const Body& body, bool data_region, uint64_t index) {
  // The size is widened to 64 bits before the 28 is added. Example with 4096-byte blocks: map
  // record 2 starts at 8192 + 2 * 4124 = 16440.
  uint64_t record = uint64_t{body.block_size} + 28;
  return (data_region ? body.data_offset : 8192) + index * record;
}

std::optional<std::vector<uint8_t>> open_record(const std::string& path, const Body& body, ByteView master_key,
                                                bool data_region, uint64_t index) {
  auto record = read_bytes(path, record_offset(body, data_region, index), body.block_size + 28);
  return open_record_bytes(record, body, master_key, data_region, index);
}

bool never_written(const std::vector<uint8_t>& record) {
  auto zero = [](auto first, auto last) { return std::all_of(first, last, [](uint8_t b) { return b == 0; }); };
  // Only the nonce and tag are tested; ciphertext bytes are not looked at. The record needs at
  // least 16 bytes.
  return zero(record.begin(), record.begin() + 12) && zero(record.end() - 16, record.end());
}

std::optional<std::vector<uint8_t>> open_record_bytes(const std::vector<uint8_t>& record, const Body& body,
                                                      ByteView master_key, bool data_region, uint64_t index) {
  size_t block = body.block_size;
  // The size check comes first, so never_written's 12- and 16-byte ranges stay inside the record.
  if (record.size() != block + 28) return std::nullopt;
  // The result looks the same as a stored block of zeros.
  if (never_written(record)) return std::vector<uint8_t>(block, 0);
  const auto aad = record_aad(body, data_region, index);
  std::vector<uint8_t> plain(block);
  if (!aes256gcm_open(subkey(master_key, data_region ? "kx/data" : "kx/map"), ByteView(record.data(), 12), aad,
                      ByteView(record.data() + 12, block), ByteView(record.data() + 12 + block, 16), plain)
           .ok())
    return std::nullopt;
  return plain;
}

SecureBytes master_key(const std::string& path, const std::string& password) {
  // Uses copy A, slot 0 and the lockout record's own KDF costs. Every call runs the KDF again.
  Image image = read_copy(path, A);
  auto master = open_slot(image, 0, password_slot_key(image, password, 0));
  if (!master) throw std::runtime_error("master_key: the password does not open copy A");
  return *master;
}

Body body_of(const std::string& path, const std::string& password) {
  auto body = open_body(read_copy(path, A), master_key(path, password));
  if (!body) throw std::runtime_error("body_of: the body of copy A does not open");
  return *body;
}

void seal_slot_in_both(const std::string& path, const std::string& password, int index, ByteView key) {
  SecureBytes master = master_key(path, password);
  // Each copy is read, resealed with its own random nonce and written back before the next one,
  // with the same master key in both.
  for (Copy copy : {A, B}) {
    Image image = read_copy(path, copy);
    seal_slot(image, index, key, master);
    write_copy(path, copy, image);
  }
}

}  // namespace kx::raw
