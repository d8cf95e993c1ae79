#include <filesystem>

#include "container/container.h"
#include "container_input.h"
#include "fuzz_support.h"
#include "seeds/seeds.h"

namespace kx::fuzz {
namespace {

using namespace container_input;
using namespace format;

constexpr uint32_t kBlock = 4096;

SecureBytes password() { return SecureBytes(kPasswordText, kPasswordText + sizeof kPasswordText - 1); }

// The smallest shape a container takes: one meta block, `data_blocks` data blocks of 4 KiB, the
// light KDF; one block of each region written, so records are there to read.
Result<std::vector<uint8_t>> make_container(bool disguised, uint64_t data_blocks) {
  const std::string path = scratch_path("seed.vault");
  std::filesystem::remove(path);
  CreateParams params;
  params.size_bytes = data_blocks * kBlock;
  params.block_size = kBlock;
  params.kdf = light_kdf_params();
  params.disguised = disguised;
  params.extra_meta_blocks = 0;
  {
    KX_ASSIGN_OR_RETURN(auto c, Container::create(path, password(), params));
    std::vector<uint8_t> block(kBlock, 0xa5);
    KX_TRY(c->write_block(Region::Data, 0, block));
    KX_TRY(c->write_block(Region::Meta, 0, block));
  }
  return read_file_bytes(path);
}

// The plaintext body of a container of this file's shape, in place of both sealed bodies: what the
// target seals when it forges.
Result<void> put_plain_bodies(std::vector<uint8_t>& file, bool disguised, uint64_t hole_bytes) {
  const std::string path = scratch_path("seed.vault");
  OpenOptions options;
  options.disguised = disguised;
  options.read_only = true;
  KX_ASSIGN_OR_RETURN(auto c, Container::open_with_password(path, options, password()));
  HeaderBody body;
  body.container_id = c->container_id();
  body.block_size = c->block_size();
  body.flags = disguised ? kFlagDisguised : 0;
  body.meta_blocks = c->meta_blocks();
  body.data_offset = kMetaOffset + c->meta_blocks() * (uint64_t{kBlock} + kRecordOverhead);
  body.data_blocks = (file.size() + hole_bytes - body.data_offset) / (kBlock + kRecordOverhead);
  body.slot_mask = 0x03;
  body.write_counter = c->write_counter();
  for (uint64_t copy : {kCopyAOffset, kCopyBOffset})
    body.serialize(MutableBytes(file).subspan(copy + kBodyOffset, kBodySize));
  return ok();
}

// Only the panic slot opens with the password once the password slot's tag is spoilt.
std::vector<uint8_t> without_password_slot(std::vector<uint8_t> file) {
  for (uint64_t copy : {kCopyAOffset, kCopyBOffset}) file[copy + slot_offset(0) + kSlotTagOffset] ^= 1;
  return file;
}

Seed with_mode(std::string name, uint8_t mode, uint8_t hole, const std::vector<uint8_t>& file) {
  Seed seed{std::move(name), {mode, hole}};
  seed.bytes.insert(seed.bytes.end(), file.begin(), file.end());
  return seed;
}

}  // namespace

Result<std::vector<Seed>> container_open_seeds() {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> plain, make_container(false, 1));
  std::vector<uint8_t> forged = plain;
  KX_TRY(put_plain_bodies(forged, false, 0));
  std::vector<uint8_t> forged_large = plain;
  KX_TRY(put_plain_bodies(forged_large, false, 2 * kHoleUnit));

  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> disguised, make_container(true, 1));
  std::vector<uint8_t> forged_disguised = disguised;
  KX_TRY(put_plain_bodies(forged_disguised, true, 0));

  return std::vector<Seed>{
      with_mode("password.vault", kPassword, 0, plain),
      with_mode("password_read_only.vault", kPassword | kReadOnly, 0, plain),
      with_mode("disguised.vault", kPassword | kDisguised, 0, disguised),
      with_mode("forged.vault", kForge, 0, forged),
      with_mode("forged_large.vault", kForge, 2, forged_large),
      with_mode("forged_password.vault", kForge | kPassword, 0, forged),
      with_mode("forged_panic.vault", kForge | kPassword | kPanic, 0, without_password_slot(forged)),
      with_mode("forged_disguised.vault", kForge | kDisguised, 0, forged_disguised),
  };
}

}  // namespace kx::fuzz
