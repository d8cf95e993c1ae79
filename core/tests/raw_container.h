// Reads and writes container files from the byte layout alone, without the container code, so the
// tests check the bytes on disk and not the code's own idea of them. Offsets are written out here
// on purpose instead of taken from the format header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/kdf.h"
#include "crypto/secure_memory.h"

namespace kx::raw {

using Image = std::array<uint8_t, 4096>;
enum Copy { A = 0, B = 1 };

std::vector<uint8_t> read_bytes(const std::string& path, uint64_t offset, size_t size);
void write_bytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
void flip_byte(const std::string& path, uint64_t offset);
Image read_copy(const std::string& path, Copy copy);
void write_copy(const std::string& path, Copy copy, const Image& image);

struct Lockout {
  std::string magic;
  uint16_t version = 0, header_flag = 0;
  uint8_t kdf_id = 0;
  uint32_t memcost = 0, iterations = 0, lanes = 0, failed_attempts = 0;
  int64_t locked_until = 0;
  bool crc_ok = false;
};
Lockout parse_lockout(const Image& image);

// The password KDF's parameters: the lockout record's costs (or `kdf`, when disguised) and the salt.
KdfParams kdf_of(const Image& image, std::optional<KdfParams> disguised_profile = std::nullopt);
SecureBytes slot_key(ByteView secret, int index);
SecureBytes password_slot_key(const Image& image, const std::string& password, int index,
                              std::optional<KdfParams> disguised_profile = std::nullopt);
std::optional<SecureBytes> open_slot(const Image& image, int index, ByteView key);
void seal_slot(Image& image, int index, ByteView key, ByteView master_key);

SecureBytes subkey(ByteView master_key, const std::string& label);

struct Body {
  std::array<uint8_t, 16> container_id{};
  uint32_t block_size = 0, flags = 0;
  uint64_t data_blocks = 0, meta_blocks = 0, data_offset = 0;
  std::array<uint8_t, 4> nonce_prefix{};
  uint8_t slot_mask = 0, destroyed = 0;
  uint64_t write_counter = 0;
  int64_t created = 0, written_at = 0;
};
std::optional<Body> open_body(const Image& image, ByteView master_key);
void seal_body(Image& image, ByteView master_key, const Body& body);

// The plaintext of a block record; zeros for a record never written; nothing when it fails to open.
std::optional<std::vector<uint8_t>> open_record(const std::string& path, const Body& body, ByteView master_key,
                                                bool data_region, uint64_t index);
// A record whose nonce and tag are all zero was never written.
bool never_written(const std::vector<uint8_t>& record);
// The same from the record's B + 28 bytes, already read.
std::optional<std::vector<uint8_t>> open_record_bytes(const std::vector<uint8_t>& record, const Body& body,
                                                      ByteView master_key, bool data_region, uint64_t index);
uint64_t record_offset(const Body& body, bool data_region, uint64_t index);
// Seals `plain` as the record of block `index` under the nonce its record holds, in place: what
// whoever holds the key could write there.
void seal_record_in_place(const std::string& path, const Body& body, ByteView master_key, bool data_region,
                          uint64_t index, const std::vector<uint8_t>& plain);

// Whole-file edits through the password slot of copy A (a non-disguised container).
SecureBytes master_key(const std::string& path, const std::string& password);
Body body_of(const std::string& path, const std::string& password);
// Seals the master key into slot `index` of both copies under `key`.
void seal_slot_in_both(const std::string& path, const std::string& password, int index, ByteView key);
// Re-seals the body of both copies after `edit` changed it.
template <typename Edit>
void edit_body(const std::string& path, const std::string& password, Edit edit) {
  SecureBytes master = master_key(path, password);
  for (Copy copy : {A, B}) {
    Image image = read_copy(path, copy);
    Body body = *open_body(image, master);
    edit(body);
    seal_body(image, master, body);
    write_copy(path, copy, image);
  }
}

}  // namespace kx::raw
