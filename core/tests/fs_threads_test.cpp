// Many threads on the file-system exports at once: no deadlock between the vault, policy, audit,
// file-system and volume locks, even with callbacks that call back in; and a begin racing an end on
// the same vault never puts two block devices on its container.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crypto/kdf.h"
#include "fs_fixture.h"
#include "testing/temp_dir.h"

namespace kx {
namespace {

using namespace std::chrono_literals;

// Waits for every worker; a deadlock ends the test program with a clear message instead of
// hanging until the test runner's timeout.
void join_or_abort(std::vector<std::future<void>>& workers) {
  for (auto& w : workers) {
    if (w.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "threads still waiting after 120 s: a deadlock";
      std::abort();
    }
    w.get();
  }
}

// One vault under export protection whose callbacks use its own file system from inside.
struct BusyVault {
  VaultPtr vault{nullptr, &kx_vault_close};
  FsPtr fs{nullptr, &kx_fs_end};
  std::atomic<int> denied{0};

  static kx_policy_action ask(void* user, const kx_caller* caller, const char*) {
    auto* self = static_cast<BusyVault*>(user);
    kx_fs_volume_info info;
    EXPECT_EQ(kx_fs_statfs(self->fs.get(), &info), 0);
    return std::string(caller->signer) == "Reader" ? KX_POLICY_ALLOW : KX_POLICY_DENY;
  }
  static void deny(void* user, const kx_caller*, const char* path) {
    auto* self = static_cast<BusyVault*>(user);
    kx_fs_stat st;
    EXPECT_EQ(kx_fs_getattr(self->fs.get(), path, nullptr, &st), 0);
    ++self->denied;
  }
};

class FsThreadsTest : public FsTest {
 protected:
  VaultPtr create_at(const std::string& path) {
    std::string password = kPassword;
    kx_create_params params = fs_params();
    kx_vault* vault = nullptr;
    EXPECT_EQ(kx_vault_create(path.c_str(), password.data(), password.size(), &params, &vault), 0)
        << kx_last_error_message();
    return adopt(vault);
  }

  void prepare(BusyVault& v, const std::string& path) {
    v.vault = create_at(path);
    v.fs = begin(v.vault.get());
    ASSERT_EQ(kx_policy_set_export_protection(v.vault.get(), true), 0);
    ASSERT_EQ(kx_policy_set_default(v.vault.get(), KX_POLICY_ASK), 0);
    ASSERT_EQ(kx_policy_set_ask_callback(v.vault.get(), &BusyVault::ask, &v), 0);
    ASSERT_EQ(kx_policy_set_deny_callback(v.vault.get(), &BusyVault::deny, &v), 0);
  }
};

// Each worker owns a folder: it writes, reads as an allowed caller, is refused as another, renames
// with the handle open, lists and syncs; one worker per vault keeps changing the policy meanwhile.
void work(BusyVault& v, int worker, int rounds) {
  kx_fs* fs = v.fs.get();
  const std::string dir = "/w" + std::to_string(worker);
  ASSERT_EQ(kx_fs_mkdir(fs, dir.c_str(), nullptr), 0) << kx_last_error_message();
  Caller reader("/usr/bin/reader", "Reader");
  Caller intruder("/usr/bin/intruder", "Intruder");
  for (int i = 0; i < rounds; ++i) {
    const std::string path = dir + "/f" + std::to_string(i);
    const std::string data = path + " written by worker " + std::to_string(worker);
    uint64_t h = FsTest::open_file(fs, path, FsTest::kCreateWrite | KX_FS_O_READ, reader.get());
    FsTest::write_at(fs, h, 0, data);
    EXPECT_EQ(FsTest::read_at(fs, h, 0, data.size(), reader.get()), data);
    size_t done = 0;
    char byte;
    EXPECT_EQ(kx_fs_read(fs, h, 0, &byte, 1, intruder.get(), &done), -9);
    const std::string moved = dir + "/g" + std::to_string(i);
    EXPECT_EQ(kx_fs_rename(fs, path.c_str(), moved.c_str(), nullptr), 0) << kx_last_error_message();
    EXPECT_EQ(FsTest::read_at(fs, h, 0, data.size(), reader.get()), data);
    EXPECT_EQ(kx_fs_release(fs, h), 0);
    EXPECT_EQ(FsTest::list(fs, dir).size(), static_cast<size_t>(i + 1));
    if (i % 8 == 0) {
      EXPECT_EQ(kx_fs_sync(fs), 0) << kx_last_error_message();
    }
    if (worker == 0) {
      EXPECT_EQ(kx_policy_set_rule(v.vault.get(), "Other", i % 2), 0);
      char* text = nullptr;
      EXPECT_EQ(kx_policy_export(v.vault.get(), &text), 0);
      kx_free(text);
    }
  }
}

TEST_F(FsThreadsTest, EightThreadsOnTwoVaultsFinishWithoutDeadlock) {
  constexpr int kRounds = 24;
  BusyVault vaults[2];
  prepare(vaults[0], dir_.file("one.vault"));
  prepare(vaults[1], dir_.file("two.vault"));

  std::vector<std::future<void>> workers;
  for (int t = 0; t < 8; ++t)
    workers.push_back(std::async(std::launch::async, [&, t] { work(vaults[t % 2], t / 2, kRounds); }));
  join_or_abort(workers);

  for (auto& v : vaults) {
    EXPECT_EQ(v.denied, 4 * kRounds);
    EXPECT_EQ(kx_fs_policy_denials(v.fs.get()), 4u * kRounds);
  }
}

TEST_F(FsThreadsTest, BeginRacingEndNeverSharesTheContainer) {
  constexpr int kAttempts = 40;
  VaultPtr vault = create_vault(fs_params());
  std::atomic<int> written[2] = {0, 0};
  std::vector<std::future<void>> workers;
  for (int t = 0; t < 2; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < kAttempts; ++i) {
        kx_fs* fs = nullptr;
        int status = kx_fs_begin(vault.get(), nullptr, &fs);
        if (status == -7) continue;
        ASSERT_EQ(status, 0) << kx_last_error_message();
        const int n = written[t]++;
        write_file(fs, "/t" + std::to_string(t) + "-" + std::to_string(n), std::string(5000 + n, 'a' + t));
        kx_fs_end(fs);
      }
    }));
  }
  join_or_abort(workers);

  FsPtr fs = begin(vault.get());
  EXPECT_EQ(list(fs.get(), "/").size(), static_cast<size_t>(written[0] + written[1]));
  for (int t = 0; t < 2; ++t)
    for (int n = 0; n < written[t]; ++n)
      EXPECT_EQ(read_file(fs.get(), "/t" + std::to_string(t) + "-" + std::to_string(n)),
                std::string(5000 + n, 'a' + t));
}

// The host sets files aside while another of its threads removes the folder once the last file
// in it has gone: the folder must never go between its making and the move into it, or the
// set-aside fails with "not found" and the program's unlink with it.
TEST_F(FsThreadsTest, SettingAsideNeverLosesTheFolderToItsRemoval) {
  constexpr int kFiles = 300;
  VaultPtr vault = create_vault(fs_params());
  FsPtr fs = begin(vault.get());
  std::atomic<bool> setting_aside{true};
  auto remover = std::async(std::launch::async, [&] {
    while (setting_aside) kx_fs_rmdir(fs.get(), KX_FS_SET_ASIDE_FOLDER, nullptr);
  });
  int failed = 0;
  for (int i = 0; i < kFiles && failed == 0; ++i) {
    const std::string path = "/f" + std::to_string(i);
    write_file(fs.get(), path, "x");
    char kept[64];
    failed = kx_fs_set_aside(fs.get(), path.c_str(), kept, sizeof kept);
    EXPECT_EQ(failed, 0) << "file " << i << ": " << kx_last_error_message();
    if (failed == 0) {
      EXPECT_EQ(kx_fs_unlink(fs.get(), kept, nullptr), 0) << kx_last_error_message();
    }
  }
  setting_aside = false;
  remover.get();
}

// A password change runs its KDF before it takes the container's lock. A sync of that vault waits
// for the lock while it holds the process-wide file-system lock, so were the KDF run under it,
// every operation on every other vault would wait for the KDF too.
TEST_F(FsThreadsTest, PasswordChangeDoesNotStallOtherVaults) {
  // Slow enough that its time stands far above an operation's, even on a busy machine.
  constexpr uint32_t kMemcost = 131072, kIterations = 4;
  // In memory, so that no disk flush stands between the two.
  testing::TempDir dir(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "");
  kx_create_params slow_params = fs_params();
  slow_params.kdf_memcost = kMemcost;
  slow_params.kdf_iterations = kIterations;
  std::string password = kPassword;
  kx_vault* created = nullptr;
  ASSERT_EQ(kx_vault_create(dir.file("slow.vault").c_str(), password.data(), password.size(), &slow_params, &created),
            0)
      << kx_last_error_message();
  VaultPtr slow = adopt(created);
  password = kPassword;
  kx_create_params other_params = fs_params();
  ASSERT_EQ(kx_vault_create(dir.file("other.vault").c_str(), password.data(), password.size(), &other_params, &created),
            0)
      << kx_last_error_message();
  VaultPtr other = adopt(created);
  FsPtr slow_fs = begin(slow.get());
  FsPtr other_fs = begin(other.get());

  using Clock = std::chrono::steady_clock;
  const auto kdf_started = Clock::now();
  ASSERT_TRUE(kdf_derive(testing::secure_text("any"), KdfParams{kKdfArgon2id, kMemcost, kIterations, 1, {}}, 32).ok());
  const auto kdf_time = Clock::now() - kdf_started;

  std::atomic<bool> changing{true};
  auto change = std::async(std::launch::async, [&] {
    std::string old_password = kPassword, new_password = "a new password";
    const int status =
        kx_vault_change_password(slow.get(), old_password.data(), old_password.size(), new_password.data(),
                                 new_password.size());
    changing = false;
    return status;
  });
  std::atomic<int> syncs{0};
  auto flusher = std::async(std::launch::async, [&] {
    const uint64_t h = open_file(slow_fs.get(), "/flushed", kCreateWrite);
    for (int i = 0; changing; ++i) {
      write_at(slow_fs.get(), h, 0, "round " + std::to_string(i));
      EXPECT_EQ(kx_fs_sync(slow_fs.get()), 0) << kx_last_error_message();
      ++syncs;
      std::this_thread::sleep_for(1ms);  // room for the other thread: the lock is not fair
    }
    EXPECT_EQ(kx_fs_release(slow_fs.get(), h), 0);
  });
  const uint64_t h = open_file(other_fs.get(), "/worked", kCreateWrite | KX_FS_O_READ);
  Clock::duration slowest{};
  for (int i = 0; changing; ++i) {
    const std::string data(4096, static_cast<char>('a' + i % 26));
    const auto started = Clock::now();
    write_at(other_fs.get(), h, 0, data);
    EXPECT_EQ(read_at(other_fs.get(), h, 0, data.size()), data);
    slowest = std::max(slowest, Clock::now() - started);
  }
  EXPECT_EQ(kx_fs_release(other_fs.get(), h), 0);
  EXPECT_EQ(change.get(), 0);
  flusher.get();

  EXPECT_GT(syncs, 1) << "the changing vault was synced during the change";
  using std::chrono::milliseconds, std::chrono::duration_cast;
  EXPECT_LT(slowest * 4, kdf_time) << "slowest operation " << duration_cast<milliseconds>(slowest).count()
                                   << " ms, the KDF " << duration_cast<milliseconds>(kdf_time).count() << " ms";
}

}  // namespace
}  // namespace kx
