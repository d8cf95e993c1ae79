#include <gtest/gtest.h>

#include <cerrno>

#include "container_fixture.h"
#include "raw_container.h"

namespace kx {
namespace {

// After a header write that failed halfway, sync stores the headers although no block was written.
TEST_F(ContainerTest, SyncRepairsTheCopiesAfterAFailedSlotChange) {
  create();
  auto c = open();
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.value()->sync().ok());  // the counter moved at open; now nothing is pending

  SecureBytes secret(32, 4);
  platform::clear_file_faults();
  platform::inject_file_fault(platform::FileOp::Flush, 2, EIO);  // copy B's flush
  EXPECT_FALSE(c.value()->add_recovery_slot(secret).ok());
  EXPECT_FALSE(c.value()->has_slot(1));

  platform::clear_file_faults();
  ASSERT_TRUE(c.value()->sync().ok());
  EXPECT_EQ(platform::file_op_count(platform::FileOp::Write), 2u) << "both copies, no block";
  ASSERT_TRUE(c.value()->sync().ok());
  EXPECT_EQ(platform::file_op_count(platform::FileOp::Write), 2u) << "then nothing is pending";
  EXPECT_FALSE(raw::open_slot(raw::read_copy(path_, raw::A), 1, raw::slot_key(secret, 1)));
}

TEST_F(ContainerTest, RawSlotSecretsOfAnotherLengthAreNotStored) {
  create();
  auto c = open();
  ASSERT_TRUE(c.ok());
  for (const size_t size : {31u, 33u, 64u}) {
    const SecureBytes secret(size, 6);
    EXPECT_TRUE(
        failed_with(c.value()->add_recovery_slot(secret), Status::InvalidArg, "recovery secret must be 32 bytes"))
        << size;
    EXPECT_TRUE(failed_with(c.value()->bind_device(secret), Status::InvalidArg, "device secret must be 32 bytes"))
        << size;
  }
  EXPECT_FALSE(c.value()->has_slot(1));
  EXPECT_FALSE(c.value()->has_slot(2));
}

}  // namespace
}  // namespace kx
