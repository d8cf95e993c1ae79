// The per-user protection: round trips, and -99 for every blob or key file it must not trust.
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kxwin.h"
#include "protect/protected_blob.h"
#include "spawned_process.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

using kx::testing::TempDir;
using kxwin::testing::ScopedEnv;
using Bytes = std::vector<uint8_t>;

// Every refusal from protect and unprotect returns exactly this value, and the tests compare
// against it rather than against any nonzero code.
constexpr int kFailed = -99;
constexpr uid_t kOtherUser = 65534;  // nobody

// The library buffer is copied into out only on success, so a refused call leaves out as it was;
// buf is released with kx_free in every case.
int protect(const Bytes& in, Bytes& out) {
  void* buf = nullptr;
  size_t len = 0;
  int rc = kxwin_dpapi_protect(in.data(), static_cast<uint32_t>(in.size()), &buf, &len);
  if (rc == 0) out.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  kx_free(buf);
  return rc;
}

int unprotect(const Bytes& in, Bytes& out) {
  void* buf = nullptr;
  size_t len = 0;
  int rc = kxwin_dpapi_unprotect(in.data(), static_cast<uint32_t>(in.size()), &buf, &len);
  if (rc == 0) out.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  kx_free(buf);
  return rc;
}

// A failure is recorded without stopping the test and yields an empty vector, so the caller's
// comparison fails as well.
Bytes unprotected(const Bytes& blob) {
  Bytes out;
  EXPECT_EQ(unprotect(blob, out), 0);
  return out;
}

// Members initialise in declaration order: config_ exists before env_ reads its path, so each test
// points XDG_CONFIG_HOME at its own empty folder.
class UserProtectionTest : public ::testing::Test {
 protected:
  std::string key_file() const { return config_.path() + "/Lumetrax/user.key"; }

  TempDir config_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().c_str()};
  // The zero and 255 bytes make sure a round trip neither stops at a NUL nor mangles high byte
  // values.
  const Bytes secret_{'a', 'u', 'd', 'i', 't', ' ', 'k', 'e', 'y', 0, 1, 2, 255};
};

TEST_F(UserProtectionTest, RoundTripsForTheSameUserUnderAPrivateKeyFile) {
  Bytes first;
  Bytes second;
  Bytes empty_blob;
  ASSERT_EQ(protect(secret_, first), 0);
  ASSERT_EQ(protect(secret_, second), 0);
  ASSERT_EQ(protect({}, empty_blob), 0);
  // The overhead is fixed: a 13-byte secret gives 13 + kProtectedOverhead bytes, and the empty
  // blob below is exactly the overhead.
  EXPECT_EQ(first.size(), secret_.size() + kxwin::kProtectedOverhead);
  EXPECT_NE(first, second) << "each blob has a nonce of its own";
  EXPECT_EQ(unprotected(first), secret_);
  EXPECT_EQ(unprotected(second), secret_);
  EXPECT_EQ(unprotected(empty_blob), Bytes{});

  // The first protect created the key: 32 bytes, owner-only, owned by the effective user, in an
  // owner-only folder.
  struct stat st {};
  ASSERT_EQ(stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(stat((config_.path() + "/Lumetrax").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UserProtectionTest, KeyLivesInTheHomeConfigFolderWithoutXdgConfigHome) {
  TempDir home;
  // Passing nullptr unsets the variable, so the folder must come from HOME.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home_env("HOME", home.path().c_str());
  Bytes blob;
  ASSERT_EQ(protect(secret_, blob), 0);
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.config/Lumetrax/user.key"));
  EXPECT_EQ(unprotected(blob), secret_);
}

TEST_F(UserProtectionTest, RefusesEveryChangedTruncatedOrForeignBlob) {
  Bytes blob;
  ASSERT_EQ(protect(secret_, blob), 0);
  std::vector<std::pair<std::string, Bytes>> cases;
  // One bit is flipped at each of several positions, counted from both the start and the end of
  // the blob.
  for (size_t at : {size_t{0}, size_t{1}, size_t{12}, size_t{13}, blob.size() - 17, blob.size() - 1}) {
    Bytes changed = blob;
    changed[at] ^= 0x01;
    cases.emplace_back("byte " + std::to_string(at) + " changed", changed);
  }
  cases.emplace_back("truncated", Bytes(blob.begin(), blob.end() - 1));
  cases.emplace_back("extended", [&] { Bytes b = blob; b.push_back(0); return b; }());
  // One byte shorter than the fixed overhead, so it cannot even hold an empty secret.
  cases.emplace_back("shorter than a blob", Bytes(blob.begin(), blob.begin() + kxwin::kProtectedOverhead - 1));
  cases.emplace_back("empty", Bytes{});
  cases.emplace_back("foreign", Bytes(blob.size(), 0x5a));
  for (const auto& [name, input] : cases) {
    // Starting from a non-empty value shows that a refused call writes nothing into out.
    Bytes out{'x'};
    EXPECT_EQ(unprotect(input, out), kFailed) << name;
    EXPECT_EQ(out, Bytes{'x'}) << name;
  }
}

TEST_F(UserProtectionTest, RefusesNullArguments) {
  void* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(kxwin_dpapi_protect(nullptr, 4, &out, &len), kFailed);
  EXPECT_EQ(kxwin_dpapi_protect(secret_.data(), 4, nullptr, &len), kFailed);
  EXPECT_EQ(kxwin_dpapi_unprotect(nullptr, 40, &out, &len), kFailed);
  EXPECT_EQ(kxwin_dpapi_unprotect(secret_.data(), 4, &out, nullptr), kFailed);
  // No refused call stores an output pointer.
  EXPECT_EQ(out, nullptr);
}

TEST_F(UserProtectionTest, UnprotectWithoutAKeyFailsAndMakesNone) {
  // The blob carries the right version byte but no key exists yet; unprotect must fail without
  // creating the Lumetrax folder.
  Bytes blob(40, 1);
  blob[0] = kxwin::kProtectedBlobVersion;
  Bytes out;
  EXPECT_EQ(unprotect(blob, out), kFailed);
  EXPECT_FALSE(std::filesystem::exists(config_.path() + "/Lumetrax"));
}

TEST_F(UserProtectionTest, RefusesAKeyFileThatIsNotPrivateAndNeverReplacesIt) {
  Bytes blob;
  ASSERT_EQ(protect(secret_, blob), 0);
  const Bytes key = kx::testing::read_file_bytes(key_file());
  // Each mode grants group or others read or write access; both calls must refuse, and the key
  // bytes must stay unchanged.
  for (mode_t mode : {0640, 0604, 0660, 0606}) {
    ASSERT_EQ(chmod(key_file().c_str(), mode), 0);
    Bytes out;
    EXPECT_EQ(unprotect(blob, out), kFailed) << std::oct << mode;
    EXPECT_EQ(protect(secret_, out), kFailed) << std::oct << mode;
  }
  EXPECT_EQ(kx::testing::read_file_bytes(key_file()), key);

  ASSERT_EQ(chmod(key_file().c_str(), 0600), 0);
  EXPECT_EQ(unprotected(blob), secret_);
  // The mode is restored to 0600 and the key cut by one byte, so only the length is wrong.
  kx::testing::write_file_bytes(key_file(), Bytes(key.begin(), key.end() - 1));
  Bytes out;
  EXPECT_EQ(unprotect(blob, out), kFailed) << "a key of the wrong size";

  ASSERT_EQ(unlink(key_file().c_str()), 0);
  // A link to /dev/null stands where the key belongs; protect must not write through it.
  ASSERT_EQ(symlink("/dev/null", key_file().c_str()), 0);
  EXPECT_EQ(protect(secret_, out), kFailed) << "a link in place of the key";

  ASSERT_EQ(unlink(key_file().c_str()), 0);
  ASSERT_EQ(mkfifo(key_file().c_str(), 0600), 0);
  // If opening the FIFO blocked, SIGALRM's default action would end the process after 30 seconds
  // instead of hanging the run.
  alarm(30);  // a FIFO must be refused, not waited on
  EXPECT_EQ(unprotect(blob, out), kFailed) << "a FIFO in place of the key";
  EXPECT_EQ(protect(secret_, out), kFailed) << "a FIFO in place of the key";
  alarm(0);
}

TEST_F(UserProtectionTest, ProcessesProtectingFirstAtOnceShareOneKey) {
  constexpr int kThreads = 8;
  std::vector<Bytes> blobs(kThreads);
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  // Eight threads protect at once before any key exists; every blob unprotecting afterwards shows
  // that they all ended up with the same key.
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { results[i] = protect(secret_, blobs[i]); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(results[i], 0);
    EXPECT_EQ(unprotected(blobs[i]), secret_) << "blob " << i;
  }
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(config_.path() + "/Lumetrax")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary key file is left behind";
}

// Runs body in a child process as another user with a home of its own; its result is the exit code.
int as_other_user(const std::function<int()>& body) {
  // The child drops supplementary groups, then the gid, then the uid, since after setuid it could
  // no longer change its gid; codes 100 and 101 mark setup failures apart from the body's result.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(100);
    char home[] = "/tmp/kxwin-other-XXXXXX";
    if (mkdtemp(home) == nullptr) _exit(101);
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    int rc = body();
    std::filesystem::remove_all(home);
    // _exit keeps the child from running the parent's exit handlers and test teardown.
    _exit(rc);
  }
  int status = 0;
  // A failed fork, a failed wait, or a child killed by a signal all give -1.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(UserProtectionTest, AnotherUsersBlobDoesNotUnprotect) {
  // Changing to another uid needs root, so the test skips otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "running a child as another user needs root";
  Bytes mine;
  ASSERT_EQ(protect(secret_, mine), 0);

  // The other user, with a key of its own, cannot open this user's blob...
  EXPECT_EQ(as_other_user([&] {
              Bytes own;
              Bytes out;
              if (protect(secret_, own) != 0 || unprotected(own) != secret_) return 2;
              return unprotect(mine, out) == kFailed ? 0 : 1;
            }),
            0);
  // ...nor with this user's key file, which it may not use even when it can reach it.
  const std::string config = config_.path();
  // The folders become traversable by others so the other user can reach the key path; the refusal
  // must come from the key file itself.
  ASSERT_EQ(chmod(config.c_str(), 0755), 0);
  ASSERT_EQ(chmod((config + "/Lumetrax").c_str(), 0755), 0);
  EXPECT_EQ(as_other_user([&] {
              setenv("XDG_CONFIG_HOME", config.c_str(), 1);
              Bytes out;
              return unprotect(mine, out) == kFailed && protect(secret_, out) == kFailed ? 0 : 1;
            }),
            0);

  // And a blob the other user made does not open here.
  int fds[2];
  // The pipe carries the other user's blob to the parent, which reads it only after the child has
  // exited.
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(as_other_user([&] {
              Bytes theirs;
              if (protect(secret_, theirs) != 0) return 1;
              return write(fds[1], theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size()) ? 0 : 1;
            }),
            0);
  close(fds[1]);
  // Another user's blob of this secret has the same length as this user's.
  Bytes theirs(secret_.size() + kxwin::kProtectedOverhead);
  ASSERT_EQ(read(fds[0], theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
  close(fds[0]);
  Bytes out;
  EXPECT_EQ(unprotect(theirs, out), kFailed);

  // A private key file of another owner is not this user's key, even where root can read it.
  ASSERT_EQ(chown(key_file().c_str(), kOtherUser, kOtherUser), 0);
  // With the key file handed to the other user while staying 0600, root can still read it, yet
  // unprotect must refuse it.
  EXPECT_EQ(unprotect(mine, out), kFailed);
}

}  // namespace
