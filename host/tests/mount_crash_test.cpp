// A database on the mount keeps every transaction it committed when the process serving the mount
// is killed: sqlite3 commits and reports each transaction, the mount process gets SIGKILL in the
// middle, and after a fresh mount every reported transaction is there and the database is whole.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fsp/mount_table.h"
#include "mount_fixture.h"
#include "testing/test_container.h"

namespace kxwin::testing {
namespace {

constexpr int kTransactions = 5000;
constexpr int kKillAfter = 100;  // reported commits before the mount process dies
// Without a report for this long the mount process is taken to be stuck: the test fails with
// what its threads were doing instead of waiting for the test's time limit.
constexpr int kStallMs = 120000;

// Serves the vault at mnt in a child process until it is killed.
pid_t mount_in_child(const std::string& vault, const std::string& mnt) {
  const pid_t child = fork();
  if (child != 0) return child;
  std::string password = kx::testing::kTestPassword;
  kx_vault* v = nullptr;
  kx_fs* fs = nullptr;
  kxwin_volume* volume = nullptr;
  if (kx_vault_open(vault.c_str(), password.data(), password.size(), nullptr, &v) != 0 ||
      kx_fs_begin(v, nullptr, &fs) != 0 || kxwin_mount(fs, mnt.c_str(), nullptr, &volume) != 0)
    _exit(1);
  for (;;) pause();
}

bool wait_for(bool mounted, const std::string& mnt) {
  for (int i = 0; i < 500; ++i) {
    if (is_mount_point(mnt) == mounted) return true;
    usleep(10000);
  }
  return false;
}

// The mount process's threads: kernel wait points, and their stacks when gdb is installed.
std::string threads_of(pid_t pid) {
  const std::string p = std::to_string(pid);
  return sh("cd /proc/" + p + "/task && for t in *; do echo \"$t $(cat $t/comm) $(cat $t/wchan)\"; done; "
            "command -v gdb >/dev/null && timeout 60 gdb -p " + p + " -batch -ex 'thread apply all bt' 2>&1 | tail -300")
      .out;
}

// One transaction per inserted row, each followed by its id once COMMIT has returned.
std::string transactions_script(const std::string& dir, const char* journal_mode) {
  const std::string path = dir + "/script.sql";
  std::ofstream out(path);
  out << "PRAGMA journal_mode=" << journal_mode << ";\nPRAGMA synchronous=FULL;\n"
      << "CREATE TABLE t(id INTEGER PRIMARY KEY, payload BLOB);\nCREATE INDEX t_payload ON t(payload);\n";
  for (int i = 1; i <= kTransactions; ++i)
    out << "BEGIN; INSERT INTO t VALUES(" << i << ", randomblob(600)); COMMIT; SELECT 'committed ' || " << i << ";\n";
  return path;
}

class DatabaseCrashTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (sh("command -v sqlite3").code != 0) GTEST_SKIP() << "sqlite3 is not installed (./setup.sh installs it)";
    kx_create_params params = kx::testing::light_vault_params(64u << 20, 4096);
    std::string password = kx::testing::kTestPassword;
    kx_vault* vault = nullptr;
    ASSERT_EQ(kx_vault_create(vault_path_.c_str(), password.data(), password.size(), &params, &vault), 0);
    kx_vault_close(vault);
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (volume_ != nullptr) kxwin_unmount(volume_);
    kx_fs_end(fs_);
    kx_vault_close(vault_);
    EXPECT_TRUE(wait_for(false, mnt_.path()) || !force_unmount(mnt_.path())) << "a mount was left behind";
  }

  kx::testing::TempDir dir_;
  kx::testing::TempDir mnt_;
  std::string vault_path_ = dir_.file("db.vault");
  pid_t child_ = -1;
  kx_vault* vault_ = nullptr;
  kx_fs* fs_ = nullptr;
  kxwin_volume* volume_ = nullptr;
};

TEST_P(DatabaseCrashTest, EveryCommittedTransactionSurvivesAKilledMount) {
  child_ = mount_in_child(vault_path_, mnt_.path());
  ASSERT_TRUE(wait_for(true, mnt_.path())) << "the child did not mount";
  const std::string db = mnt_.path() + "/test.db";
  const std::string script = transactions_script(dir_.path(), GetParam());
  // Line-buffered, so each report arrives as soon as its transaction has committed.
  const std::string command = "stdbuf -oL sqlite3 -bail " + quoted(db) + " < " + quoted(script) + " 2>/dev/null";
  FILE* sqlite = popen(command.c_str(), "r");
  ASSERT_NE(sqlite, nullptr);
  int last = 0;
  std::string pending, stuck;
  char chunk[4096];
  for (;;) {
    pollfd ready{fileno(sqlite), POLLIN, 0};
    if (poll(&ready, 1, kStallMs) == 0) {
      stuck = child_ > 0 ? threads_of(child_) : "(the mount process was already killed)";
      break;
    }
    const ssize_t n = read(fileno(sqlite), chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      if (std::sscanf(pending.c_str(), "committed %d", &last) == 1 && last == kKillAfter && child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
      }
    }
  }
  if (!stuck.empty() && child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  pclose(sqlite);
  ASSERT_TRUE(stuck.empty()) << "no commit reported for " << kStallMs / 1000 << " s after " << last
                             << "; the mount process's threads:\n" << stuck;
  ASSERT_EQ(child_, -1) << "sqlite3 ended before the mount process was killed";
  ASSERT_TRUE(wait_for(false, mnt_.path()) || force_unmount(mnt_.path()));
  ASSERT_GE(last, kKillAfter);

  std::string password = kx::testing::kTestPassword;
  ASSERT_EQ(kx_vault_open(vault_path_.c_str(), password.data(), password.size(), nullptr, &vault_), 0)
      << kx_last_error_message();
  ASSERT_EQ(kx_fs_begin(vault_, nullptr, &fs_), 0) << kx_last_error_message();
  ASSERT_EQ(kxwin_mount(fs_, mnt_.path().c_str(), nullptr, &volume_), 0) << kxwin_last_error();
  const std::string query =
      "PRAGMA integrity_check; SELECT count(*) FROM t WHERE id <= " + std::to_string(last) + ";";
  const ShellResult check = sh("sqlite3 " + quoted(db) + " " + quoted(query));
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "ok\n" + std::to_string(last) + "\n") << "last reported commit: " << last;
}

INSTANTIATE_TEST_SUITE_P(JournalModes, DatabaseCrashTest, ::testing::Values("DELETE", "WAL"));

}  // namespace
}  // namespace kxwin::testing
