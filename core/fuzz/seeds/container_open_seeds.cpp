#include <filesystem>

#include "container/container.h"
#include "container_input.h"
#include "fuzz_support.h"
#include "seeds/seeds.h"
#include "util/coding.h"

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

// A session that died inside a batch: block 1, which kept stored bytes, went to the reserve as a
// copy, blocks 4 and 5 were written whole, and the journal naming them went out; then each record
// in place was torn past its first page. The file as the session left it: the reserve holds the
// copy and the journal, which the next open repairs from.
constexpr uint64_t kCopied = 1, kWrittenWhole = 4;

Result<std::vector<uint8_t>> make_killed_session() {
  const std::string path = scratch_path("seed.vault");
  std::filesystem::remove(path);
  CreateParams params;
  params.size_bytes = 8 * kBlock;
  params.block_size = kBlock;
  params.kdf = light_kdf_params();
  params.extra_meta_blocks = kMinReserveBlocks;
  KX_ASSIGN_OR_RETURN(auto c, Container::create(path, password(), params));
  const std::vector<uint8_t> kept(kBlock, 0x3c), whole(kBlock, 0xc3);
  const BlockWrite batch[] = {{kCopied, kept, true}, {kWrittenWhole, whole, false}, {kWrittenWhole + 1, whole, false}};
  KX_TRY(c->write_blocks(Region::Data, batch));
  std::vector<uint8_t> file = read_file_bytes(path);  // before the close clears the reserve
  const uint64_t record = kBlock + kRecordOverhead;
  const uint64_t data_offset = kMetaOffset + c->meta_blocks() * record;
  for (const BlockWrite& block : batch) file[data_offset + block.index * record + kRecordNonceSize + kBlock - 1] ^= 1;
  return file;
}

// The killed session's file with the plaintexts of its journal and copy in their records' places:
// what the target seals when it forges.
void put_plain_journal(std::vector<uint8_t>& file, uint64_t meta_blocks) {
  const uint64_t record = kBlock + kRecordOverhead;
  const uint64_t data_offset = kMetaOffset + meta_blocks * record;
  auto counter_of = [&](uint64_t block) {
    return load_be64(file.data() + data_offset + block * record + kNoncePrefixSize);
  };
  ReserveJournal journal;
  journal.copies.push_back(kCopied);
  journal.add_to_runs(kWrittenWhole, counter_of(kWrittenWhole));
  journal.add_to_runs(kWrittenWhole + 1, counter_of(kWrittenWhole + 1));
  std::vector<uint8_t> entries = journal.serialize();
  entries.resize(kBlock, 0);
  std::copy(entries.begin(), entries.end(), file.begin() + kMetaOffset + (meta_blocks - 1) * record + kRecordNonceSize);
  std::fill_n(file.begin() + kMetaOffset + (meta_blocks - 2) * record + kRecordNonceSize, kBlock, 0x3c);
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

  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> killed, make_killed_session());
  std::vector<uint8_t> forged_killed = killed;
  KX_TRY(put_plain_bodies(forged_killed, false, 0));
  put_plain_journal(forged_killed, bitmap_blocks(8, kBlock) + kMinReserveBlocks);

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
      with_mode("killed_session.vault", kPassword, 0, killed),
      with_mode("forged_killed_session.vault", kForge, 0, forged_killed),
  };
}

}  // namespace kx::fuzz
