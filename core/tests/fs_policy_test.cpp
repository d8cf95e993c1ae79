// Export protection at the file-system exports: the gate on opens for reading and on every read,
// the denial counter, the audit event and the program's ask and deny callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/audit_record.h"
#include "fs_fixture.h"

namespace kx {
namespace {

// Records the deny callback's calls; an ask callback that answers `answer` and may call back in.
struct Observer {
  // Copies of the pid, signer and path, kept after the callback returns.
  struct Call {
    uint32_t pid;
    std::string signer, path;
  };
  std::vector<Call> denied;
  int asked = 0;
  int answer = KX_POLICY_ALLOW;
  kx_fs* fs = nullptr;  // when set, the ask callback lists the root from inside

  static void on_deny(void* user, const kx_caller* c, const char* path) {
    static_cast<Observer*>(user)->denied.push_back({c->pid, c->signer, path});
  }
  // Counts every ask. When fs is set, a getattr of the root that returns 0 shows the file system
  // could be entered while the ask was in progress.
  static kx_policy_action on_ask(void* user, const kx_caller*, const char*) {
    auto* self = static_cast<Observer*>(user);
    ++self->asked;
    if (self->fs != nullptr) {
      kx_fs_stat st;
      EXPECT_EQ(kx_fs_getattr(self->fs, "/", nullptr, &st), 0) << "no file-system lock is held while asking";
    }
    return static_cast<kx_policy_action>(self->answer);
  }
};

class FsPolicyTest : public FsTest {
 protected:
  // The file is written before any policy is set, so the set-up is not gated. The deny callback is
  // registered for every test; the ask callback only where a test adds it.
  void SetUp() override {
    vault_ = create_vault(fs_params());
    fs_ = begin(vault_.get());
    ASSERT_EQ(kx_fs_mkdir(fs_.get(), "/docs", nullptr), 0);
    write_file(fs_.get(), "/docs/a.txt", "secret");
    ASSERT_EQ(kx_policy_set_deny_callback(vault_.get(), &Observer::on_deny, &observer_), 0);
  }

  // Protection on; the viewer is allowed, the backup tool denied, everyone else asked.
  void protect() {
    ASSERT_EQ(kx_policy_set_export_protection(vault_.get(), true), 0);
    ASSERT_EQ(kx_policy_set_default(vault_.get(), KX_POLICY_ASK), 0);
    ASSERT_EQ(kx_policy_set_rule(vault_.get(), "Viewer", KX_POLICY_ALLOW), 0);
    ASSERT_EQ(kx_policy_set_rule(vault_.get(), "Backup", KX_POLICY_DENY), 0);
  }

  Observer observer_;
  // The pids 100 and 200 are what the deny callback is checked to report.
  Caller viewer_{"/usr/bin/viewer", "Viewer", 100};
  Caller backup_{"/usr/bin/backup", "Backup", 200};
  VaultPtr vault_{nullptr, &kx_vault_close};
  // Declared after vault_, so it is destroyed first: the file system ends before the vault closes.
  FsPtr fs_{nullptr, &kx_fs_end};
};

TEST_F(FsPolicyTest, RefusedOpenIsCountedAuditedAndReportedOnce) {
  protect();
  // Preset to 99 to show that a refused open leaves the handle untouched.
  uint64_t handle = 99;
  int status = kx_fs_open(fs_.get(), "/docs/a.txt", KX_FS_O_READ, backup_.get(), &handle);
  EXPECT_TRUE(failed_with(status, -9, "export protection denied read of /docs/a.txt"));
  EXPECT_EQ(handle, 99u) << "no handle";
  EXPECT_EQ(kx_fs_policy_denials(fs_.get()), 1u);

  auto denials = events_of(AuditEvent::PolicyDenied);
  ASSERT_EQ(denials.size(), 1u);
  EXPECT_EQ(denials[0].result, -9);
  // The audit detail carries the signer and the hashed path, not the path itself.
  EXPECT_EQ(denials[0].detail, "caller=Backup file=" + audit_hash_name("/docs/a.txt"));
  EXPECT_EQ(hex_id(denials[0]), geometry(vault_.get()).container_id);
  ASSERT_EQ(observer_.denied.size(), 1u);
  EXPECT_EQ(observer_.denied[0].pid, 200u);
  EXPECT_EQ(observer_.denied[0].signer, "Backup");
  EXPECT_EQ(observer_.denied[0].path, "/docs/a.txt");

  // The refused open left nothing open: the file can be removed.
  EXPECT_EQ(kx_fs_unlink(fs_.get(), "/docs/a.txt", nullptr), 0) << kx_last_error_message();
}

TEST_F(FsPolicyTest, TheMessageNamesThePathAsTheCallerGaveIt) {
  protect();
  uint64_t handle = 0;
  // The path is reported unchanged, double slash and case included.
  EXPECT_TRUE(failed_with(kx_fs_open(fs_.get(), "docs//A.TXT", KX_FS_O_READ, backup_.get(), &handle), -9,
                          "export protection denied read of docs//A.TXT"));
}

TEST_F(FsPolicyTest, WriteOnlyHandlesAreNotGatedAndCannotRead) {
  protect();
  // A write-only open by the denied caller succeeds; the read then fails with -1, not -9, and no
  // denial is counted.
  uint64_t handle = open_file(fs_.get(), "/docs/a.txt", KX_FS_O_WRITE, backup_.get());
  write_at(fs_.get(), handle, 0, "SECRET");
  char buf[6];
  size_t done = 0;
  EXPECT_TRUE(failed_with(kx_fs_read(fs_.get(), handle, 0, buf, sizeof buf, backup_.get(), &done), -1,
                          "handle not opened for reading"));
  EXPECT_EQ(kx_fs_policy_denials(fs_.get()), 0u);
  EXPECT_TRUE(observer_.denied.empty());
}

TEST_F(FsPolicyTest, APolicyChangedAfterTheOpenRefusesLaterReads) {
  // Opened before protection is on, so only the later per-read check can refuse it.
  uint64_t handle = open_file(fs_.get(), "/docs/a.txt", KX_FS_O_READ, backup_.get());
  EXPECT_EQ(read_at(fs_.get(), handle, 0, 6, backup_.get()), "secret");
  protect();
  char buf[6];
  size_t done = 0;
  for (int i = 1; i <= 2; ++i) {
    EXPECT_TRUE(failed_with(kx_fs_read(fs_.get(), handle, 0, buf, sizeof buf, backup_.get(), &done), -9,
                            "export protection denied read of /docs/a.txt"));
    // Each refused read adds one: 1, then 2.
    EXPECT_EQ(kx_fs_policy_denials(fs_.get()), static_cast<uint64_t>(i));
  }
  EXPECT_EQ(observer_.denied.size(), 2u);
  // The same handle still reads for the allowed caller, since the rule is applied to the caller of
  // each read.
  EXPECT_EQ(read_at(fs_.get(), handle, 0, 6, viewer_.get()), "secret") << "the handle stays open";
  EXPECT_EQ(kx_fs_release(fs_.get(), handle), 0);
}

// The ask callback runs with no file-system lock held (it calls back in); its Allow is remembered.
TEST_F(FsPolicyTest, AskCallbackDecidesAndMayUseTheFileSystem) {
  protect();
  observer_.fs = fs_.get();
  ASSERT_EQ(kx_policy_set_ask_callback(vault_.get(), &Observer::on_ask, &observer_), 0);
  // An empty signer matches no rule, so the default ask applies.
  Caller editor("/usr/bin/editor", "", 300);
  uint64_t handle = open_file(fs_.get(), "/docs/a.txt", KX_FS_O_READ, editor.get());
  EXPECT_EQ(read_at(fs_.get(), handle, 0, 6, editor.get()), "secret");
  // One ask across the open and the read: the Allow given at the open is not asked again.
  EXPECT_EQ(observer_.asked, 1);

  Caller stranger("/usr/bin/stranger", "", 400);
  observer_.answer = KX_POLICY_DENY;
  uint64_t refused = 0;
  EXPECT_EQ(kx_fs_open(fs_.get(), "/docs/a.txt", KX_FS_O_READ, stranger.get(), &refused), -9);
  EXPECT_EQ(observer_.asked, 2);
  // The ask's Deny counts as a denial like a rule's.
  EXPECT_EQ(kx_fs_policy_denials(fs_.get()), 1u);
}

TEST_F(FsPolicyTest, HandlesOfANewFileSystemStartAtOneAndAreNeverReused) {
  fs_.reset();  // the set-up's own write used handle 1
  fs_ = begin(vault_.get());
  EXPECT_EQ(open_file(fs_.get(), "/docs/a.txt", KX_FS_O_READ), 1u);
  EXPECT_EQ(open_file(fs_.get(), "/docs/a.txt", KX_FS_O_READ), 2u);
  // After its release, handle 1 is refused, and the next open gets 3, not 1.
  EXPECT_EQ(kx_fs_release(fs_.get(), 1), 0);
  EXPECT_TRUE(failed_with(kx_fs_release(fs_.get(), 1), -1, "bad file handle"));
  EXPECT_EQ(open_file(fs_.get(), "/docs/a.txt", KX_FS_O_READ), 3u);

  fs_.reset();
  fs_ = begin(vault_.get());
  EXPECT_EQ(open_file(fs_.get(), "/docs/a.txt", KX_FS_O_READ), 1u);
}

}  // namespace
}  // namespace kx
