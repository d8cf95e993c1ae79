/*
 * Translates the exported vault records into the container's own types and back. A caller's create
 * record becomes a CreateRequest whose zero fields take defaults, an open-options record becomes
 * OpenOptions, and a Container's state is written out as a kx_geometry record. Each incoming
 * record is first copied by copy_in_record into a local of the full record type, and only that
 * copy is read.
 */
#include "vault/vault_records.h"

#include <cstring>

#include "crypto/primitives.h"
#include "frame/frame.h"

namespace kx {

namespace {

constexpr uint32_t kDefaultBlockSize = 16384;
constexpr uint32_t kCallerKdfScrypt = 2;
constexpr uint64_t kExtraMetaBlocks = 4;

}  // namespace

CreateRequest read_create_params(const kx_create_params& caller) {
  kx_create_params rec;
  // copy_in_record fills the full-size local and returns the caller's own size, which the next
  // line checks volume_label's offset against.
  uint32_t caller_size = copy_in_record(caller, rec);
  null_unless_covered(rec.volume_label, offsetof(kx_create_params, volume_label), caller_size);

  CreateRequest request;
  CreateParams& p = request.params;
  p.size_bytes = rec.size_bytes;
  // Zero means unset: 0 gives 16384-byte blocks, and any other value is kept as given.
  p.block_size = rec.block_size != 0 ? rec.block_size : kDefaultBlockSize;
  p.kdf = default_kdf_params();
  // Only the caller's value 2 selects scrypt. Any other non-zero value, such as 1 or 7, selects
  // Argon2id, and 0 keeps the default KDF's id.
  if (rec.kdf != 0) p.kdf.id = rec.kdf == kCallerKdfScrypt ? kKdfScrypt : kKdfArgon2id;
  if (rec.kdf_memcost != 0) p.kdf.memcost = rec.kdf_memcost;
  if (rec.kdf_iterations != 0) p.kdf.iterations = rec.kdf_iterations;
  if (rec.kdf_lanes != 0) p.kdf.lanes = rec.kdf_lanes;
  p.disguised = rec.disguised != 0;
  p.disguise_profile = rec.disguise_profile;
  p.header_flag = rec.header_flag != 0;
  p.extra_meta_blocks = kExtraMetaBlocks;
  request.volume_label = rec.volume_label;
  return request;
}

OpenOptions to_open_options(const kx_open_options* options) {
  OpenOptions o;
  // A null record gives default options with panic_wipe on. A given record's own field decides
  // instead, so a zeroed record leaves it off.
  if (options == nullptr) {
    o.panic_wipe = true;
    return o;
  }
  kx_open_options rec;
  copy_in_record(*options, rec);
  o.disguised = rec.disguised != 0;
  o.disguise_profile = rec.disguise_profile;
  o.read_only = rec.read_only != 0;
  o.panic_wipe = rec.panic_wipe != 0;
  return o;
}

kx_geometry geometry_of(const Container& container) {
  kx_geometry g;
  // Zeroing first leaves every field not set below at 0.
  std::memset(&g, 0, sizeof g);
  g.size = sizeof g;
  g.block_size = container.block_size();
  g.data_blocks = container.data_blocks();
  g.meta_blocks = container.meta_blocks();
  g.file_bytes = container.file_bytes();
  g.write_counter = container.write_counter();
  g.disguised = container.disguised() ? 1 : 0;
  g.header_flag = container.header_flag() ? 1 : 0;
  g.read_only = container.read_only() ? 1 : 0;
  // Bit n is set when slot n is present: slots 0 and 2 give 0b101 = 5.
  for (int slot = 0; slot < static_cast<int>(format::kSlotCount); ++slot)
    if (container.has_slot(slot)) g.slot_mask |= static_cast<uint8_t>(1u << slot);
  std::string id = to_hex(container.container_id());
  // id.size() + 1 copies the terminator too.
  std::memcpy(g.container_id, id.c_str(), id.size() + 1);
  return g;
}

}  // namespace kx
