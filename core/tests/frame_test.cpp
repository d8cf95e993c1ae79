/*
 * Tests the C-facing frame of the library: status names, the per-thread last-error message, the
 * guarded wrapper that turns exceptions into status codes, secret copies that wipe the caller's
 * buffer, and size-prefixed records. Those records let a caller pass structs shorter or longer
 * than the library's own. The exports set or clear the calling thread's last error, so each check
 * reads kx_last_error_message right after the call it concerns.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <variant>

#include "frame/frame.h"
#include "kx.h"

namespace kx {
namespace {

TEST(StatusName, KnownAndUnknownCodes) {
  EXPECT_STREQ(kx_status_name(0), "Ok");
  EXPECT_STREQ(kx_status_name(-99), "Internal");
  EXPECT_STREQ(kx_status_name(-24), "Busy");
  EXPECT_STREQ(kx_status_name(-15), "NoSpace");
  // Positive codes and unlisted negative codes all map to "Unknown", unlike -99, which is named
  // Internal.
  for (int code : {1, -14, -25, -98, 1000}) EXPECT_STREQ(kx_status_name(code), "Unknown") << code;
  EXPECT_EQ(kx_abi_version(), 1);
}

TEST(LastError, ReportErrorUsesStatusNameWhenMessageIsEmpty) {
  // The returned number is the status's code, -16 for NotFound; with an empty message, the last
  // error becomes the status name.
  EXPECT_EQ(report_error(Error{Status::NotFound, ""}), -16);
  EXPECT_STREQ(kx_last_error_message(), "NotFound");
  EXPECT_EQ(report_status(Error{Status::Io, "ReadFile: errno 5 (Input/output error)"}), -2);
  EXPECT_STREQ(kx_last_error_message(), "ReadFile: errno 5 (Input/output error)");
  // A success clears the message to the empty string.
  EXPECT_EQ(report_status(ok()), 0);
  EXPECT_STREQ(kx_last_error_message(), "");
}

// A new thread starts with an empty message, and its failure must not overwrite the main thread's.
TEST(LastError, IsPerThread) {
  fail_with(-1, "main thread failure");
  std::string seen_by_other;
  std::thread other([&] {
    seen_by_other = kx_last_error_message();
    fail_with(-2, "other thread failure");
  });
  other.join();
  EXPECT_EQ(seen_by_other, "");
  EXPECT_STREQ(kx_last_error_message(), "main thread failure");
}

// A static object whose destructor calls the library, as a program's global objects may: static
// destructors run after the exiting thread's thread-local objects are gone.
struct CallsTheCoreAtExit {
  // Each round pairs a failing decode, which must set a message, with a succeeding encode, which
  // must clear it; the exit codes 2, 3 and 4 name which check failed.
  ~CallsTheCoreAtExit() {
    for (int round = 0; round < 3; ++round) {
      uint8_t secret[32] = {};
      if (kx_recovery_decode("not a recovery phrase at all, and long enough to live on the heap", secret) == 0)
        _exit(2);
      if (std::strlen(kx_last_error_message()) == 0) _exit(3);
      char* phrase = nullptr;
      if (kx_recovery_encode(secret, &phrase) != 0 || std::strlen(kx_last_error_message()) != 0) _exit(4);
      kx_free(phrase);
    }
    // Ends here: the leak check at exit would count what the parent's other threads own.
    _exit(0);
  }
};

// If calling an export during static destruction crashed, the parent would see a signal and not a
// normal exit.
TEST(LastError, AnExportCalledFromAStaticDestructorWorks) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fail_with(-1, "a message of the thread, long enough to live on the heap");
    // Constructed after fail_with in the child only, and destroyed by std::exit with the other
    // static objects.
    static CallsTheCoreAtExit at_exit;
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Guarded, ExceptionsBecomeStatusCodes) {
  // bad_alloc maps to -13 with "out of memory"; other std::exceptions map to -99 with their what()
  // text; anything else maps to -99 with "unknown exception".
  EXPECT_EQ(guarded([]() -> int { throw std::bad_alloc(); }), -13);
  EXPECT_STREQ(kx_last_error_message(), "out of memory");
  EXPECT_EQ(guarded([]() -> int { throw std::runtime_error("boom"); }), -99);
  EXPECT_STREQ(kx_last_error_message(), "boom");
  EXPECT_EQ(guarded([]() -> int { throw 42; }), -99);
  EXPECT_STREQ(kx_last_error_message(), "unknown exception");
  // Reading the value of a failed result throws, which the frame reports like any exception.
  EXPECT_EQ(guarded([]() -> int {
              Result<int> r = Error{Status::Io, "x"};
              return r.value();
            }),
            -99);
  // A status returned by the callable passes through unchanged.
  EXPECT_EQ(guarded([] { return report_status(ok()); }), 0);
}

TEST(CopySecret, WipesCallerBuffer) {
  char password[] = "hunter2";
  // The copy holds the 7 bytes, and every byte of the caller's buffer is zeroed.
  SecureBytes copy = copy_secret(password, 7);
  ASSERT_EQ(copy.size(), 7u);
  EXPECT_EQ(std::memcmp(copy.data(), "hunter2", 7), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(password[i], 0);

  char untouched[] = "abc";
  // A length of 0 leaves the caller's bytes alone, and a null source gives an empty copy.
  EXPECT_TRUE(copy_secret(untouched, 0).empty());
  EXPECT_STREQ(untouched, "abc");
  EXPECT_TRUE(copy_secret(nullptr, 5).empty());
}

// A caller's record with bytes past its declared size that must not be read.
struct CallerWithJunk {
  kx_caller rec;
  char junk[64];
};

TEST(CallerContext, ReadsOnlyTheCallersSize) {
  // A null record yields a context with pid 0.
  EXPECT_EQ(to_caller_context(nullptr).pid, 0u);

  CallerWithJunk c;
  // The 0x5A fill makes any byte read beyond the declared size show up as a wrong value.
  std::memset(&c, 0x5A, sizeof c);
  c.rec.pid = 77;
  c.rec.reserved = 9;
  c.rec.image_path = "/usr/bin/cat";
  c.rec.signer = "Signer";
  c.rec.is_shell = 1;

  struct Case {
    uint32_t size;
    uint32_t pid, reserved;
    const char* image;
    const char* signer;
    bool shell;
  } cases[] = {
      {8, 77, 0, "", "", false},
      {12, 77, 9, "", "", false},
      {17, 77, 9, "", "", false},  // cuts image_path: read as null, never half a pointer
      {23, 77, 9, "", "", false},
      {24, 77, 9, "/usr/bin/cat", "", false},
      {25, 77, 9, "/usr/bin/cat", "", false},  // cuts signer
      {31, 77, 9, "/usr/bin/cat", "", false},
      {32, 77, 9, "/usr/bin/cat", "Signer", false},
      {33, 77, 9, "/usr/bin/cat", "Signer", true},
      {40, 77, 9, "/usr/bin/cat", "Signer", true},
      {200, 77, 9, "/usr/bin/cat", "Signer", true},
  };
  for (const Case& k : cases) {
    c.rec.size = k.size;
    CallerContext ctx = to_caller_context(&c.rec);
    EXPECT_EQ(ctx.pid, k.pid) << k.size;
    EXPECT_EQ(ctx.reserved, k.reserved) << k.size;
    EXPECT_EQ(ctx.image_path, k.image) << k.size;
    EXPECT_EQ(ctx.signer, k.signer) << k.size;
    EXPECT_EQ(ctx.is_shell, k.shell) << k.size;
  }
}

// 4 bytes of size, 4 of a and 72 of b: 80 bytes in all.
struct OutRecord {
  uint32_t size;
  uint32_t a;
  uint64_t b[9];
};

TEST(SizedRecords, OutputHonoursCallerSize) {
  OutRecord own{};
  own.a = 0x11111111;
  for (auto& v : own.b) v = 0x2222222222222222ull;

  OutRecord full;
  std::memset(&full, 0xEE, sizeof full);
  full.size = 0;
  // A caller size of 0 receives the whole record, b[8] included.
  copy_out_record(own, &full);
  EXPECT_EQ(full.size, sizeof(OutRecord));
  EXPECT_EQ(full.b[8], 0x2222222222222222ull);

  OutRecord part;
  std::memset(&part, 0xEE, sizeof part);
  part.size = 20;
  copy_out_record(own, &part);
  // In both cases the size field is set to the library's full record size.
  EXPECT_EQ(part.size, sizeof(OutRecord));
  EXPECT_EQ(part.a, 0x11111111u);
  EXPECT_EQ(part.b[0], 0x2222222222222222ull);
  // A size of 20 takes size, a, b[0] and part of b[1]; b[2] lies wholly beyond it.
  EXPECT_EQ(part.b[2], 0xEEEEEEEEEEEEEEEEull);  // beyond the caller's 20 bytes: untouched
}

TEST(SizedRecords, InputZeroFillsBeyondCallerSize) {
  OutRecord in;
  std::memset(&in, 0x33, sizeof in);
  in.size = 8;
  OutRecord copy;
  // Only the caller's 8 bytes, size and a, are taken, and the count is returned; the rest of the
  // copy is zero-filled, and its size becomes the library's own.
  EXPECT_EQ(copy_in_record(in, copy), 8u);
  EXPECT_EQ(copy.size, sizeof(OutRecord));
  EXPECT_EQ(copy.a, 0x33333333u);
  EXPECT_EQ(copy.b[0], 0u);
}

TEST(FrameExports, FreeAndSecureZero) {
  char* s = dup_string("text");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "text");
  kx_secure_zero(s, 4);
  // The 5-byte compare also checks that the terminator past the 4 zeroed bytes is intact.
  EXPECT_EQ(std::memcmp(s, "\0\0\0\0", 5), 0);
  kx_free(s);
  // kx_free and kx_secure_zero both accept null.
  kx_free(nullptr);
  kx_secure_zero(nullptr, 10);
}

}  // namespace
}  // namespace kx
