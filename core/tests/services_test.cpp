/*
 * Exercises the password score, process hardening and file shredding services through both the
 * internal C++ interface and the exported C functions. Shred tests write a file into a per-test
 * temporary directory, inject platform file faults to stop the shred at a chosen step, and then
 * inspect what is left in that directory. Every fault injected in a ShredTest is cleared in
 * TearDown, so a fault never reaches the next test.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kx.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "services/shred.h"
#include "testing/temp_dir.h"

namespace kx {
namespace {

TEST(PasswordScore, Examples) {
  struct Case {
    const char* password;
    int score;
  } cases[] = {
      {"", 0},
      {"acegikmo", 2},          // 8 x 5 bits = 40
      {"acegikmm", 1},          // one equal pair: 36.5
      {"aZ3!bY4@cX5", 4},       // 11 x 7 bits = 77, four classes
      {"a1b2c3d4e5f6g7h8", 3},  // 16 x 6 bits = 96, but two classes only
      {"1357924", 1},           // 7 x 4 bits = 28
      {"0123456", 0},           // counting digits
  };
  // The password is streamed on failure, so a mismatch names the case that broke.
  for (const Case& c : cases) EXPECT_EQ(kx_password_score(c.password, strlen(c.password)), c.score) << c.password;
  // A null buffer scores 0 even with a nonzero length, so the length is not trusted without data.
  EXPECT_EQ(kx_password_score(nullptr, 10), 0);
  // Each byte of a multibyte character counts as its own "other" character.
  const char* cjk = "\xe5\xaf\x86\xe7\xa0\x81\xe5\xae\x89\xe5\x85\xa8";  // four CJK characters, 12 bytes
  EXPECT_EQ(kx_password_score(cjk, 12), 3);  // 12 x 6 bits = 72
}

TEST(HardenProcess, BitZeroDisablesCoreDumps) {
  // Flags 0 and 2 leave bit zero clear and must keep the raised core limit; only 1 must bring it
  // to zero.
  for (uint32_t flags : {0u, 2u, 1u}) {
    // Each flag runs in a forked child, so the changed core limit never reaches the test process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A nonzero limit is set first, so a zero read back afterwards can only come from
      // kx_harden_process.
      struct rlimit some {4096, 4096};
      setrlimit(RLIMIT_CORE, &some);
      // Exit code 2 marks a hardening call that failed, apart from code 1 for a wrong limit.
      if (kx_harden_process(flags) != 0) _exit(2);
      struct rlimit now {};
      getrlimit(RLIMIT_CORE, &now);
      bool expect_zero = flags & 1;
      // _exit skips the parent's exit handlers and buffered output that the child inherited.
      _exit((now.rlim_cur == 0) == expect_zero ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << flags;
  }
}

class ShredTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::clear_file_faults(); }

  // Every call writes the same secret.vault name, truncating any earlier file, filled with size
  // bytes of 'S'.
  std::string make_file(size_t size) {
    std::string path = dir_.file("secret.vault");
    std::ofstream(path, std::ios::binary) << std::string(size, 'S');
    return path;
  }

  bool dir_is_empty() const { return std::filesystem::is_empty(dir_.path()); }

  testing::TempDir dir_;
};

TEST_F(ShredTest, ProgressOfTwoPassesAndNothingLeft) {
  struct Case {
    size_t size;
    // Each pair is a (done, total) report from the progress callback.
    std::vector<std::pair<uint64_t, uint64_t>> progress;
  } cases[] = {
      {0, {{0, 0}}},
      {(1u << 20) + 1,
       {{1048576, 2097154}, {1048577, 2097154}, {2097153, 2097154}, {2097154, 2097154}, {2097154, 2097154}}},
  };
  for (const Case& c : cases) {
    std::string path = make_file(c.size);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    ASSERT_TRUE(shred_file(path, [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); }).ok());
    EXPECT_EQ(seen, c.progress) << c.size;
    EXPECT_TRUE(dir_is_empty()) << "no file and no temporary file is left";
  }
}

TEST_F(ShredTest, OverwritesBeforeDeleting) {
  std::string path = make_file(3 * 4096);
  // Fail the deletion so the overwritten, emptied file stays for inspection.
  platform::inject_file_fault(platform::FileOp::Delete, 1, EIO);
  auto r = shred_file(path, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "DeleteFileW: errno 5 (Input/output error)");
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename());
  ASSERT_EQ(left.size(), 1u);
  // The remaining name comes from shred_temporary_name, so the original name is gone before the
  // delete.
  EXPECT_EQ(left[0].size(), 1 + 16 + 4u);  // "." + 16 hex digits + ".tmp"
  EXPECT_EQ(left[0].substr(17), ".tmp");
  // A size of zero shows the file was truncated after being overwritten.
  EXPECT_EQ(std::filesystem::file_size(dir_.file(left[0])), 0u);
}

TEST_F(ShredTest, FailedRenameStillDeletes) {
  std::string path = make_file(10);
  // An EXDEV rename still lets the shred succeed and leave nothing, so a failed rename is not
  // fatal.
  platform::inject_file_fault(platform::FileOp::Rename, 1, EXDEV);
  ASSERT_TRUE(shred_file(path, nullptr).ok());
  EXPECT_TRUE(dir_is_empty());
}

TEST_F(ShredTest, FileHeldForWritingIsLeftAlone) {
  std::string path = make_file(100);
  // The holder stays open through the shred call, which must then refuse the file.
  auto holder = open_file(path, OpenMode::ReadWrite);
  ASSERT_TRUE(holder.ok());
  auto r = shred_file(path, nullptr);
  EXPECT_EQ(r.error().code, Status::Busy);
  // The size is unchanged, so a busy file is neither overwritten nor truncated.
  EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

// The export audits every shred, failed ones included, with a hash of the path and never the path.
TEST_F(ShredTest, ExportAuditsWithoutNamingTheFile) {
  EXPECT_EQ(kx_shred_file(nullptr, nullptr, nullptr), -1);
  EXPECT_STREQ(kx_last_error_message(), "null path");

  std::string missing = dir_.file("missing.vault");
  // Without a default log the status is the same as with one; only the audit event is skipped.
  EXPECT_EQ(kx_shred_file(missing.c_str(), nullptr, nullptr), -16);  // no default log: no event, same result

  testing::TempDir logs;
  uint8_t key[32] = {7};
  kx_audit* audit = nullptr;
  ASSERT_EQ(kx_audit_open(logs.file("audit.log").c_str(), key, 32, 0, &audit), 0);
  kx_audit_set_default(audit);

  EXPECT_EQ(kx_shred_file(missing.c_str(), nullptr, nullptr), -16);
  // On failure the last error message is the full path, even though the audit entry never carries
  // it.
  EXPECT_STREQ(kx_last_error_message(), missing.c_str());
  std::string path = make_file(5);
  uint64_t last_done = 0;
  auto on_progress = [](void* user, uint64_t done, uint64_t) { *static_cast<uint64_t*>(user) = done; };
  EXPECT_EQ(kx_shred_file(path.c_str(), on_progress, &last_done), 0);
  // Two passes over 5 bytes: the final done value is 10.
  EXPECT_EQ(last_done, 10u);
  // A successful export clears the message left by the failed call before it.
  EXPECT_STREQ(kx_last_error_message(), "");

  char* json = nullptr;
  ASSERT_EQ(kx_audit_export_json(audit, 0, &json, nullptr), 0);
  std::string text = json;
  kx_free(json);
  // The default is cleared before the handle is closed, so later calls never log to a closed log.
  kx_audit_set_default(nullptr);
  kx_audit_close(audit);
  // Sixteen characters of hash plus the terminating NUL.
  char hash[17];
  ASSERT_EQ(kx_audit_hash_name(missing.c_str(), hash), 0);
  EXPECT_NE(text.find(std::string("\"result\":-16,\"detail\":\"file=") + hash + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"result\":0,\"detail\":\"file="), std::string::npos) << text;
  EXPECT_EQ(text.find("missing.vault"), std::string::npos);
  EXPECT_EQ(text.find("secret.vault"), std::string::npos);
}

TEST(ShredName, DirectoryPartEndsAtLastSlash) {
  const uint8_t r[8] = {0, 1, 2, 3, 0xab, 0xcd, 0xef, 0xff};
  // The eight bytes appear in order as sixteen lowercase hex digits, and everything up to and
  // including the last '/' is kept.
  EXPECT_EQ(shred_temporary_name("/a/b/c.vault", r), "/a/b/.00010203abcdefff.tmp");
  EXPECT_EQ(shred_temporary_name("c.vault", r), ".00010203abcdefff.tmp");
  // A backslash is not treated as a separator, so the whole string counts as a bare file name.
  EXPECT_EQ(shred_temporary_name("dir\\c.vault", r), ".00010203abcdefff.tmp");
}

}  // namespace
}  // namespace kx
