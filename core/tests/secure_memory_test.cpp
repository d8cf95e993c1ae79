#include <gtest/gtest.h>

#include "crypto/secure_memory.h"

namespace kx {
namespace {

TEST(SecureMemory, WholeZeroedPages) {
  size_t page = page_size();
  ASSERT_GE(page, 4096u);
  for (size_t n : {size_t{0}, size_t{1}, page, page + 1}) {
    auto* p = static_cast<uint8_t*>(secure_alloc(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    size_t reserved = n <= page ? page : 2 * page;
    for (size_t i = 0; i < reserved; ++i) ASSERT_EQ(p[i], 0) << n;
    p[reserved - 1] = 1;  // the whole rounded block is usable
    secure_free(p, n);
  }
  secure_free(nullptr, 10);
}

TEST(SecureMemory, SecureBytesHoldsExactLength) {
  SecureBytes empty;
  EXPECT_EQ(empty.capacity(), 0u);
  SecureBytes b(33);
  EXPECT_EQ(b.size(), 33u);
  EXPECT_EQ(b.capacity(), 33u);
  for (uint8_t v : b) EXPECT_EQ(v, 0);
  SecureBytes moved = std::move(b);
  EXPECT_EQ(moved.size(), 33u);
}

}  // namespace
}  // namespace kx
