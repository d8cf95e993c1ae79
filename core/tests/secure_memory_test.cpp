/*
 * Checks the secure allocator: `secure_alloc` should return page-aligned, zero-filled blocks
 * rounded up to whole pages, those pages should be locked once written (read back from
 * `/proc/self/smaps`), and `SecureBytes` should hold exactly its requested length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "crypto/secure_memory.h"

namespace kx {
namespace {

TEST(SecureMemory, WholeZeroedPages) {
  size_t page = page_size();
  ASSERT_GE(page, 4096u);
  // Zero and one byte each round to one page, `page` exactly fills one, and `page + 1` needs two.
  for (size_t n : {size_t{0}, size_t{1}, page, page + 1}) {
    auto* p = static_cast<uint8_t*>(secure_alloc(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    size_t reserved = n <= page ? page : 2 * page;
    for (size_t i = 0; i < reserved; ++i) ASSERT_EQ(p[i], 0) << n;
    p[reserved - 1] = 1;  // the whole rounded block is usable
    secure_free(p, n);
  }
  // A null pointer with a nonzero size must be accepted.
  secure_free(nullptr, 10);
}

// The kB the kernel reports locked in the mapping that holds `p`.
uint64_t locked_kb_around(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto address = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    // Only mapping header lines parse as "hex-hex"; field lines fall through.
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("Locked:", 0) == 0) {
      // `substr(7)` drops "Locked:"; `stoull` skips the padding and stops before " kB".
      return std::stoull(line.substr(7));
    }
  }
  // Returns 0 when no mapping contains `p` or it has no Locked line.
  return 0;
}

TEST(SecureMemory, PagesAreLockedOnceTouched) {
  const size_t size = 16 * page_size();
  auto* p = static_cast<uint8_t*>(secure_alloc(size));
  ASSERT_NE(p, nullptr);
  // Writing every byte faults in all pages before the check.
  std::memset(p, 0x5A, size);
  // With 4096-byte pages this expects at least 64 kB locked.
  EXPECT_GE(locked_kb_around(p), size / 1024) << "secrets must stay out of swap";
  secure_free(p, size);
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
