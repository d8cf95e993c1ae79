/*
 * Checks key derivation in three ways. kdf_derive with Argon2id is compared against an independent
 * tool's output, and derive_scrypt against the vector named in its test. A table then shows which
 * parameter check wins and the exact message each one reports. Further tests cover the error code
 * for failures reported by the Argon2 library, and the contents of the default and light parameter
 * sets.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/kdf.h"
#include "testing/bytes.h"

namespace kx {
namespace {

using testing::bytes_of;
using testing::hex_of;

// Thirty-two ASCII characters; argon2() copies exactly these 32 bytes, without the terminating
// NUL, so the tool given the same string sees the same salt.
const char kSalt[] = "0123456789abcdef0123456789abcdef";

// Argon2id parameters with the fixed salt; the memcpy below relies on KdfParams::salt holding at
// least 32 bytes.
KdfParams argon2(uint32_t memcost, uint32_t iterations, uint32_t lanes) {
  KdfParams p{kKdfArgon2id, memcost, iterations, lanes, {}};
  std::memcpy(p.salt.data(), kSalt, 32);
  return p;
}

// Outputs of Debian's independent argon2 command-line tool, for example:
//   echo -n password | argon2 0123456789abcdef0123456789abcdef -id -t 1 -k 8192 -p 1 -l 32 -r
TEST(KdfDerive, Argon2idMatchesIndependentTool) {
  // memcost 8192 with one pass and one lane, the same costs light_kdf_params reports in
  // DefaultAndLightSets, here giving 32 bytes.
  auto light = kdf_derive(bytes_of("password"), argon2(8192, 1, 1), 32);
  ASSERT_TRUE(light.ok()) << light.error().message;
  EXPECT_EQ(hex_of(light.value()), "337d3faac332e903c93dfbfdb6c94827ff4d9d5361926c159e47bacf69b2f00e");

  // Four lanes, two passes and a 64-byte output cover the multi-lane path and an output longer
  // than 32 bytes.
  auto lanes = kdf_derive(bytes_of("correct horse"), argon2(16384, 2, 4), 64);
  ASSERT_TRUE(lanes.ok()) << lanes.error().message;
  EXPECT_EQ(hex_of(lanes.value()),
            "1ca5ce15af15cbf259243eec28cb509331fea9178694994a451e01a4a6bc52a13c0fc6b45103d5fa6e886bc0575811236c0672aba4a4a1"
            "93d2c27ca257ca7449");
}

TEST(KdfDerive, ScryptRfc7914Vector) {
  // Arguments in call order: password, salt, N = 1024, r = 8, p = 16 and a 64-byte output.
  auto out = derive_scrypt(bytes_of("password"), bytes_of("NaCl"), 1024, 8, 16, 64);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(hex_of(out.value()),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d83"
            "60cbdfa2cc0640");
}

// Each case breaks one rule, and where two are broken the expected message shows which check runs
// first: id 9 with zero lanes reports parallelism, id 9 with one lane reports the unknown id.
// Argon2 memory must be at least 8 × lanes, so 31 KiB with 4 lanes fails and 32 passes; 0x40000000
// lanes gives 8 × 2^30 = 2^33, which only a 64-bit product can compare. For scrypt, memcost holds
// N and lanes holds p, and iterations 0 is accepted.
TEST(KdfDerive, ParameterChecksInOrder) {
  struct Case {
    KdfParams params;
    // Both 0 and 1025 are refused before any parameter is looked at.
    size_t out_len;
    const char* message;  // null: derives
  } cases[] = {
      {argon2(8192, 1, 1), 0, "kdf_derive: bad out_len"},
      {argon2(8192, 1, 1), 1025, "kdf_derive: bad out_len"},
      {KdfParams{9, 8192, 1, 0, {}}, 32, "kdf_derive: parallelism must be >= 1"},  // before the id
      {KdfParams{9, 8192, 1, 1, {}}, 32, "kdf_derive: unknown kdf id"},
      {argon2(31, 1, 4), 32, "kdf_derive: argon2 params out of range"},
      {argon2(32, 1, 4), 32, nullptr},
      {argon2(0xFFFFFFFF, 1, 0x40000000), 32, "kdf_derive: argon2 params out of range"},  // 8 x lanes in 64 bits
      {argon2(8192, 0, 1), 32, "kdf_derive: argon2 params out of range"},
      // Costs a container file may not ask for: passes and memory beyond the limits.
      {argon2(64, kMaxArgon2Iterations, 1), 32, nullptr},
      {argon2(64, kMaxArgon2Iterations + 1, 1), 32, "kdf_derive: argon2 params out of range"},
      {argon2(kMaxArgon2MemoryKib + 8, 1, 1), 32, "kdf_derive: argon2 params out of range"},
      {KdfParams{kKdfScrypt, 3, 0, 1, {}}, 32, "kdf_derive: scrypt N must be a power of two >= 2"},
      {KdfParams{kKdfScrypt, 1, 0, 1, {}}, 32, "kdf_derive: scrypt N must be a power of two >= 2"},
      {KdfParams{kKdfScrypt, 2, 0, 1, {}}, 32, nullptr},
      {KdfParams{kKdfScrypt, 2, 0, kMaxScryptP, {}}, 32, nullptr},
      {KdfParams{kKdfScrypt, 2, 0, kMaxScryptP + 1, {}}, 32, "kdf_derive: scrypt params out of range"},
      {KdfParams{kKdfScrypt, kMaxScryptN * 2, 0, 1, {}}, 32, "kdf_derive: scrypt params out of range"},
  };
  // Success cases only check ok(). Failure cases check the InvalidArg code and the full message
  // text.
  for (const Case& c : cases) {
    auto r = kdf_derive(bytes_of("pw"), c.params, c.out_len);
    if (c.message == nullptr) {
      // gtest evaluates the streamed message only when the assertion fails, so error() is read
      // only on a failed result.
      EXPECT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    // ASSERT ends the test here, so error() is never read from a successful result.
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code, Status::InvalidArg);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(KdfDerive, ReferenceLibraryErrorsNameTheLibrary) {
  // Argon2 cannot produce fewer than 4 bytes; the library says why.
  auto r = kdf_derive(bytes_of("pw"), argon2(8192, 1, 1), 3);
  // A 3-byte output passes kdf_derive's own range check and is refused by the Argon2 library. That
  // failure is reported as Internal, not InvalidArg.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, Status::Internal);
  // rfind with position 0 returning 0 is a starts-with test on the library's message.
  EXPECT_EQ(r.error().message.rfind("argon2id derive failed (", 0), 0u) << r.error().message;
}

// The default set is memcost 262144 with three passes and four lanes; the light set uses 8192, one
// pass and one lane.
TEST(KdfDerive, DefaultAndLightSets) {
  KdfParams d = default_kdf_params(), l = light_kdf_params();
  EXPECT_EQ(d.id, 1);
  EXPECT_EQ(d.memcost, 262144u);
  EXPECT_EQ(d.iterations, 3u);
  EXPECT_EQ(d.lanes, 4u);
  EXPECT_EQ(l.memcost, 8192u);
  EXPECT_EQ(l.iterations, 1u);
  EXPECT_EQ(l.lanes, 1u);
  // default_kdf_params returns a zero-filled salt; nothing here fills it in.
  for (uint8_t b : d.salt) EXPECT_EQ(b, 0);
  EXPECT_TRUE(init_crypto_threads().ok());
}

}  // namespace
}  // namespace kx
