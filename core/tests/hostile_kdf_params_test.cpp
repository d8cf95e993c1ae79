// A container file names the costs of its own password KDF in its plain lockout record, and anyone
// can hand one over: opening it must fail before the KDF runs instead of hanging the caller or
// taking the machine's memory. (Without the limits the first case runs for hours.)
#include <gtest/gtest.h>

#include "container_fixture.h"
#include "raw_container.h"

namespace kx {
namespace {

class HostileKdfParams : public ContainerTest {
 protected:
  // Both lockout records name these costs, with a valid CRC.
  void set_record_costs(uint8_t kdf_id, uint32_t memcost, uint32_t iterations, uint32_t lanes) {
    for (raw::Copy copy : {raw::A, raw::B}) {
      raw::Image image = raw::read_copy(path_, copy);
      auto record = LockoutRecord::parse(ByteView(image).first(format::kLockoutSize));
      ASSERT_TRUE(record.ok()) << record.error().message;
      LockoutRecord r = record.value();
      r.kdf_id = kdf_id;
      r.kdf_memcost = memcost;
      r.kdf_iterations = iterations;
      r.kdf_lanes = lanes;
      auto bytes = r.serialize();
      std::copy(bytes.begin(), bytes.end(), image.begin());
      raw::write_copy(path_, copy, image);
    }
  }
};

TEST_F(HostileKdfParams, OpenRefusesCostsBeyondTheLimitsBeforeDeriving) {
  struct Case {
    uint8_t kdf_id;
    uint32_t memcost, iterations, lanes;
    const char* message;
  } cases[] = {
      {kKdfArgon2id, 8192, 0xFFFFFFFF, 1, "kdf_derive: argon2 params out of range"},   // endless passes
      {kKdfArgon2id, 0xFFFFFFF8, 1, 1, "kdf_derive: argon2 params out of range"},      // 4 TiB
      {kKdfScrypt, 1u << 31, 0, 1, "kdf_derive: scrypt params out of range"},          // 2 TiB
      {kKdfScrypt, 2, 0, 100000000, "kdf_derive: scrypt params out of range"},         // endless p
  };
  create();
  for (const Case& c : cases) {
    set_record_costs(c.kdf_id, c.memcost, c.iterations, c.lanes);
    EXPECT_TRUE(failed_with(open(), Status::InvalidArg, c.message));
  }
}

}  // namespace
}  // namespace kx
