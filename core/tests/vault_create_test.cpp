/*
 * Checks vault creation through kx_vault_create: defaults for a short parameter record, every
 * creation field set explicitly, the creation audit event, and refusals that leave nothing behind.
 * Tests build on the VaultTest fixture, which writes to path_ and sets its own default audit log.
 * Results are read back two ways: through kx_vault_geometry on the open handle, and through raw
 * reads of header copy A after the vault is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "raw_container.h"
#include "testing/files.h"
#include "vault_fixture.h"

namespace kx {
namespace {

using CreateTest = VaultTest;

TEST_F(CreateTest, ARecordOfSixteenBytesTakesEveryDefault) {
  // Whatever lies past the caller's size is not read.
  kx_create_params params;
  // Every byte past the 16 the record declares is 0xFF, so any field the library read beyond that
  // size would show up as a non-default.
  std::memset(&params, 0xFF, sizeof params);
  params.size = 16;
  params.size_bytes = 1u << 20;
  VaultPtr vault = create_vault(params);

  kx_geometry g = geometry(vault.get());
  // With the default block size, 1 MiB / 16384 gives the 64 data blocks checked next.
  EXPECT_EQ(g.block_size, 16384u);
  EXPECT_EQ(g.data_blocks, 64u);
  EXPECT_EQ(g.meta_blocks, 5u) << "one bitmap block and four in reserve";
  EXPECT_EQ(g.disguised, 0);
  EXPECT_EQ(g.header_flag, 0);
  EXPECT_EQ(g.slot_mask, 1);
  // The lockout record is parsed straight from header copy A in the file, not through the library.
  raw::Lockout lockout = raw::parse_lockout(raw::read_copy(path_, raw::A));
  EXPECT_EQ(lockout.kdf_id, kKdfArgon2id);
  EXPECT_EQ(lockout.memcost, 262144u);
  EXPECT_EQ(lockout.iterations, 3u);
  EXPECT_EQ(lockout.lanes, 4u);
}

TEST_F(CreateTest, EveryFieldIsHonoured) {
  struct Case {
    uint32_t kdf, memcost, lanes;
    uint8_t disguised, header_flag;
    uint8_t stored_kdf;
  };
  const Case cases[] = {
      {2, 1024, 1, 0, 1, kKdfScrypt},   // scrypt, N = 1024
      {7, 8192, 1, 0, 0, kKdfArgon2id},  // any other identifier is Argon2id
      {0, 0, 0, 1, 0, 0},               // disguised: profile 0 replaces the costs, nothing is stored
  };
  for (const Case& c : cases) {
    // The file is removed first because creation refuses a path that already exists, which returns
    // -17.
    std::filesystem::remove(path_);
    kx_create_params params = light_params();
    params.block_size = 8192;
    // 1000000 / 8192 is about 122.07, and rounding up gives 123 data blocks.
    params.size_bytes = 1000000;  // rounded up to 123 blocks
    params.kdf = c.kdf;
    params.kdf_memcost = c.memcost;
    params.kdf_lanes = c.lanes;
    params.disguised = c.disguised;
    params.header_flag = c.header_flag;
    VaultPtr vault = create_vault(params);
    kx_geometry g = geometry(vault.get());
    EXPECT_EQ(g.block_size, 8192u);
    EXPECT_EQ(g.data_blocks, 123u);
    EXPECT_EQ(g.disguised, c.disguised);
    EXPECT_EQ(g.header_flag, c.header_flag);
    // The reported container size must match the real file size on disk.
    EXPECT_EQ(g.file_bytes, std::filesystem::file_size(path_));
    // The vault is closed before the raw read and before the reopen at the end of the loop.
    vault.reset();

    raw::Lockout lockout = raw::parse_lockout(raw::read_copy(path_, raw::A));
    // In a disguised container the lockout record does not pass its check, and nothing in it is
    // compared.
    EXPECT_EQ(lockout.crc_ok, !c.disguised);
    if (!c.disguised) {
      EXPECT_EQ(lockout.kdf_id, c.stored_kdf);
      EXPECT_EQ(lockout.memcost, c.memcost);
      EXPECT_EQ(lockout.lanes, c.lanes);
      EXPECT_EQ(lockout.header_flag, c.header_flag);
    }
    // The reopen passes the same disguised flag the container was made with.
    kx_open_options options{sizeof options, c.disguised, 0, 0, 0, 0};
    kx_vault* opened = nullptr;
    EXPECT_EQ(open(&opened, kPassword, &options), 0) << kx_last_error_message();
    kx_vault_close(opened);
  }
}

TEST_F(CreateTest, CreationIsAuditedUnderTheNewId) {
  VaultPtr vault = create_vault();
  EXPECT_STREQ(kx_last_error_message(), "");
  auto entries = events();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, static_cast<uint8_t>(AuditEvent::ContainerCreated));
  EXPECT_EQ(hex_id(entries[0]), geometry(vault.get()).container_id);
  EXPECT_EQ(entries[0].result, 0);
  // The detail names the file only as a hash of its path.
  EXPECT_EQ(entries[0].detail, file_detail());
}

TEST_F(CreateTest, FailuresLeaveNoHandleNoFileAndNoEvent) {
  kx_create_params params = light_params();
  // A non-null marker, so the test can see the handle is set to nullptr on failure.
  kx_vault* vault = reinterpret_cast<kx_vault*>(1);
  std::string password = kPassword;
  EXPECT_TRUE(failed_with(kx_vault_create(nullptr, password.data(), password.size(), &params, &vault), -1,
                          "null argument"));
  EXPECT_TRUE(failed_with(kx_vault_create(path_.c_str(), password.data(), password.size(), nullptr, &vault), -1,
                          "null argument"));
  EXPECT_TRUE(failed_with(kx_vault_create(path_.c_str(), password.data(), password.size(), &params, nullptr), -1,
                          "null argument"));

  EXPECT_TRUE(failed_with(kx_vault_create(path_.c_str(), nullptr, 0, &params, &vault), -1,
                          "password must not be empty"));
  // The empty-password refusal reset the marker to nullptr.
  EXPECT_EQ(vault, nullptr);
  params.block_size = 6000;
  // 6000 is not a multiple of 4096, so it fails even though it lies inside the allowed range.
  EXPECT_TRUE(failed_with(create(params, &vault), -1, "block_size must be a multiple of 4096 in [4096, 1MiB]"));
  // No failed creation so far has left a file at the path.
  EXPECT_FALSE(std::filesystem::exists(path_));

  // An existing file is never replaced.
  testing::write_file_bytes(path_, {1, 2, 3});
  EXPECT_EQ(create(light_params(), &vault), -17);
  EXPECT_EQ(vault, nullptr);
  // The three bytes are unchanged, so the existing file was not even opened for writing.
  EXPECT_EQ(testing::read_file_bytes(path_), (std::vector<uint8_t>{1, 2, 3}));
  // None of the refusals above wrote an audit event.
  EXPECT_TRUE(events().empty());
}

TEST_F(CreateTest, ThePasswordBufferIsWipedOnEveryPath) {
  kx_create_params good = light_params(), bad = light_params();
  // 100 bytes is below one 4096-byte block, so creation fails after it has taken the password.
  bad.size_bytes = 100;  // below one block
  for (const kx_create_params* params : {&bad, &good}) {
    std::string password = kPassword;
    kx_vault* vault = nullptr;
    kx_vault_create(path_.c_str(), password.data(), password.size(), params, &vault);
    // The wipe happens on the failing path as well as the successful one.
    EXPECT_EQ(password, std::string(password.size(), '\0'));
    kx_vault_close(vault);
  }
}

}  // namespace
}  // namespace kx
