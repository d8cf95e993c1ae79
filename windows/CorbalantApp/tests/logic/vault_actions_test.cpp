/*
 * Tests the actions the window offers on one unlocked container: the info summary, password
 * change, recovery phrase regeneration, panic password, device binding, key destruction and
 * shredding. They run through the core's own open calls and a FakeDialogs that records each
 * question as "title|text", replays queued answers and can run code while a question is open. Each
 * test starts from a fixture holding one added and unlocked container, and helpers reopen it after
 * a lock to prove which secrets still work. Lock reasons are read back from the audit log, and a
 * subclass repeats binding through a software TPM.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "logic/kxwin_host_services.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "logic/vault_actions.h"
#include "support/app_env.h"
#include "support/fake_dialogs.h"
#include "swtpm.h"

namespace CorbalantApp {
namespace {

using testing::AuditRecords;
using testing::FakeDialogs;

// The actions take secrets as byte vectors and empty them when done, so tests build fresh vectors
// for each call.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// kx_shred_file as the window runs it, minus the thread.
int Shred(const std::string& path, std::string& error) {
  // Both extra arguments are null. On failure the core's message is handed back for ShredContainer
  // to show.
  int result = kx_shred_file(path.c_str(), nullptr, nullptr);
  if (result != 0) error = kx_last_error_message();
  return result;
}

class VaultActionsTest : public testing::AppEnv {
 protected:
  // Every test begins with "a.vault" added to a fresh model and unlocked.
  VaultActionsTest() : model_(NewModel()) {
    id_ = AddContainer(*model_, "a.vault");
    Unlock(*model_, id_);
  }

  std::string Path() const { return model_->FindVault(id_)->path; }
  // Opens the locked container with a password; 0 or the core's status.
  int TryPassword(const std::string& password) {
    // kx_vault_open takes a writable buffer, so the const argument is copied first.
    std::string writable = password;
    kx_open_options options = OpenOptionsFor(*model_->FindVault(id_));
    kx_vault* vault = nullptr;
    int status = kx_vault_open(Path().c_str(), writable.data(), writable.size(), &options, &vault);
    kx_vault_close(vault);
    return status;
  }
  int TryPhrase(const std::string& phrase) {
    kx_open_options options = OpenOptionsFor(*model_->FindVault(id_));
    kx_vault* vault = nullptr;
    int status = kx_vault_open_with_recovery_phrase(Path().c_str(), phrase.c_str(), &options, &vault);
    kx_vault_close(vault);
    return status;
  }
  std::string NewPhrase() {
    std::string shown;
    // The callback receives the phrase meant for the user. A declined question, or a lock while it
    // was open, leaves the returned string empty.
    EXPECT_EQ(RegenerateRecoveryCode(*model_, id_, dialogs_, [&](const std::string& p) { shown = p; }), std::nullopt);
    return shown;
  }
  // Lock entries are the custom audit records, with details such as "locked reason=destroyed".
  std::vector<std::string> Locks() {
    std::vector<std::string> out;
    for (const auto& r : AuditRecords(model_->audit))
      if (r.event == "custom") out.push_back(r.detail);
    return out;
  }

  std::unique_ptr<AppModel> model_;
  std::string id_;
  FakeDialogs dialogs_;
};

// The binding part of the summary follows the device key file on disk, not only the container's
// slot. Once locked, or for an unknown id, there is no summary.
TEST_F(VaultActionsTest, SummaryFollowsTheSlotsAndTheDeviceKeyFile) {
  const std::string head = "文件：" + Path() + "\n块大小：4 KiB    容量：1 MiB";
  EXPECT_EQ(VaultInfoSummary(*model_, id_), head + "\n恢复码：未生成    恐慌密码：未设置    设备绑定：未绑定");

  NewPhrase();
  std::vector<uint8_t> panic = Bytes("run away");
  ASSERT_EQ(AddPanicPassword(*model_, id_, panic), "");
  // Binding needs a keystore; without one BindDevice reports that no TPM is available.
  host_.keystore = testing::MaskKeystore();
  ASSERT_EQ(BindDevice(*model_, host_, id_), texts::kBound);
  EXPECT_EQ(VaultInfoSummary(*model_, id_), head + "\n恢复码：已生成    恐慌密码：已设置    设备绑定：已绑定");

  std::filesystem::remove(model_->DeviceKeyPath(*model_->FindVault(id_)));
  EXPECT_EQ(VaultInfoSummary(*model_, id_), head + "\n恢复码：已生成    恐慌密码：已设置    设备绑定：未绑定");

  model_->LockVault(id_, texts::kReasonUser);
  EXPECT_EQ(VaultInfoSummary(*model_, id_), std::nullopt);
  EXPECT_EQ(VaultInfoSummary(*model_, ""), std::nullopt);
}

// The first flag is "empty" and the second is "both boxes match". Emptiness wins, so (true, true)
// still reports the missing password.
TEST_F(VaultActionsTest, PasswordDialogChecks) {
  EXPECT_EQ(CheckNewPassword(true, false), texts::kNewPasswordMissing);
  EXPECT_EQ(CheckNewPassword(false, false), texts::kNewPasswordsDiffer);
  EXPECT_EQ(CheckNewPassword(false, true), "");
  EXPECT_EQ(CheckPanicPassword(true, true), texts::kPanicPasswordMissing);
  EXPECT_EQ(CheckPanicPassword(false, false), texts::kPanicPasswordsDiffer);
  EXPECT_EQ(CheckPanicPassword(false, true), "");
}

// No phrase exists yet, so no confirmation is asked. A new phrase has 24 words.
TEST_F(VaultActionsTest, ChangedPasswordUnlocksAndTheRecoveryPhraseStillDoes) {
  const std::string phrase = NewPhrase();
  EXPECT_TRUE(dialogs_.questions.empty()) << "no phrase yet: nothing to confirm";
  std::istringstream words(phrase);
  EXPECT_EQ(std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()), 24);

  std::vector<uint8_t> wrong = Bytes("not it"), next = Bytes("a new password");
  EXPECT_EQ(ChangePassword(*model_, id_, wrong, next), texts::kWrongCurrentPassword);
  // Both buffers are emptied even when the current password is wrong, so next is filled again
  // before the second try.
  EXPECT_TRUE(wrong.empty() && next.empty()) << "wiped";
  std::vector<uint8_t> old = Bytes(testing::kPassword);
  next = Bytes("a new password");
  ASSERT_EQ(ChangePassword(*model_, id_, old, next), "");

  model_->LockVault(id_, texts::kReasonUser);
  EXPECT_NE(TryPassword(testing::kPassword), 0);
  EXPECT_EQ(TryPassword("a new password"), 0);
  EXPECT_EQ(TryPhrase(phrase), 0);
}

// Once a phrase exists, regeneration asks first. Declining, or being locked by the idle timer
// while the question is open, yields no phrase.
TEST_F(VaultActionsTest, RegeneratingAsksFirstAndRetiresTheOldPhrase) {
  const std::string first = NewPhrase();
  dialogs_.answers = {false};
  EXPECT_EQ(NewPhrase(), "") << "declined";
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0], std::string(texts::kRegenerateTitle) + "|" + texts::kRegenerateText);

  // Locked by the timer while the question was open: nothing happens.
  dialogs_.answers = {true};
  // The lock lands between showing the question and acting on the answer.
  dialogs_.whileOpen = [&] { model_->LockVault(id_, texts::kReasonIdle); };
  EXPECT_EQ(NewPhrase(), "");
  Unlock(*model_, id_);
  dialogs_.whileOpen = nullptr;

  dialogs_.answers = {true};
  const std::string second = NewPhrase();
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  model_->LockVault(id_, texts::kReasonUser);
  EXPECT_NE(TryPhrase(first), 0);
  EXPECT_EQ(TryPhrase(second), 0);
}

// The core refuses a panic password equal to the main one, and the buffer is wiped anyway. Opening
// with the panic password fails and leaves the main password unable to open.
TEST_F(VaultActionsTest, APanicPasswordDestroysTheKeysWhenUsed) {
  std::vector<uint8_t> same = Bytes(testing::kPassword);
  EXPECT_NE(AddPanicPassword(*model_, id_, same), "") << "the core refuses the main password";
  EXPECT_TRUE(same.empty());
  std::vector<uint8_t> panic = Bytes("run away");
  ASSERT_EQ(AddPanicPassword(*model_, id_, panic), "");

  model_->LockVault(id_, texts::kReasonUser);
  EXPECT_NE(TryPassword("run away"), 0);
  EXPECT_NE(TryPassword(testing::kPassword), 0) << "the panic password destroyed the keys";
}

// After a user lock, UnlockWithDevice opens with the key file written by the second binding.
TEST_F(VaultActionsTest, BindingWritesTheKeyFileThatUnlocksAfterALock) {
  host_.keystore = testing::MaskKeystore();
  ASSERT_EQ(BindDevice(*model_, host_, id_), texts::kBound);
  ASSERT_EQ(BindDevice(*model_, host_, id_), texts::kBound) << "a second binding replaces the first";
  model_->LockVault(id_, texts::kReasonUser);
  ASSERT_EQ(model_->UnlockWithDevice(id_), 0) << model_->lastError;
}

TEST_F(VaultActionsTest, BindingFailuresAreReported) {
  EXPECT_EQ(BindDevice(*model_, host_, id_), "绑定失败：这台电脑没有可用的 TPM");

  // The key file cannot be replaced: the user is told, and is not told the device can unlock.
  host_.keystore = testing::MaskKeystore();
  const std::string keyFile = model_->DeviceKeyPath(*model_->FindVault(id_));
  // A folder holding a child sits at the key file path, so the key file cannot be written there.
  std::filesystem::create_directories(keyFile + "/blocked");
  const std::string shown = BindDevice(*model_, host_, id_);
  EXPECT_EQ(shown.rfind(std::string(texts::kBindFailedPrefix) + texts::kDeviceKeyNotWritten + keyFile, 0), 0u)
      << shown;
  model_->LockVault(id_, texts::kReasonUser);
  EXPECT_NE(model_->UnlockWithDevice(id_), 0);

  // Not open: the failure carries the last error as it was.
  model_->lastError = "earlier";
  // With the container locked, the failure text is the prefix plus whatever lastError already
  // held.
  EXPECT_EQ(BindDevice(*model_, host_, id_), "绑定失败：earlier");
}

// An accepted destroy unmounts while the file system still stands, ends the session, then locks
// with reason destroyed. Afterwards neither password, phrase nor device key opens.
TEST_F(VaultActionsTest, DestroyingUnmountsEndsDestroysThenLocks) {
  ASSERT_NE(OpenSession(*model_, id_)->mount, nullptr);
  const std::string phrase = NewPhrase();
  host_.keystore = testing::MaskKeystore();
  ASSERT_EQ(BindDevice(*model_, host_, id_), texts::kBound);

  dialogs_.answers = {false};
  EXPECT_EQ(DestroyKeys(*model_, id_, dialogs_), std::nullopt);
  ASSERT_NE(OpenSession(*model_, id_), nullptr) << "declined: nothing changed";

  dialogs_.answers = {true};
  EXPECT_EQ(DestroyKeys(*model_, id_, dialogs_), texts::kKeysDestroyed);
  EXPECT_EQ(dialogs_.questions.back(), std::string(texts::kDestroyTitle) + "|" + texts::kDestroyText);
  EXPECT_EQ(OpenSession(*model_, id_), nullptr);
  EXPECT_EQ(host_.events.back(), "unmount V: fs-alive") << "the drive went while its file system stood";
  EXPECT_EQ(Locks().back(), "locked reason=destroyed");

  EXPECT_NE(TryPassword(testing::kPassword), 0);
  EXPECT_NE(TryPhrase(phrase), 0);
  EXPECT_NE(model_->UnlockWithDevice(id_), 0);
}

// panicNoConfirm skips the question. The second call returns nullopt because the container is
// already locked.
TEST_F(VaultActionsTest, WithoutConfirmationSetDestroyingAsksNothing) {
  model_->settings.panicNoConfirm = true;
  EXPECT_EQ(DestroyKeys(*model_, id_, dialogs_), texts::kKeysDestroyed);
  EXPECT_TRUE(dialogs_.questions.empty());
  EXPECT_EQ(DestroyKeys(*model_, id_, dialogs_), std::nullopt) << "locked now";
}

TEST_F(VaultActionsTest, ShreddingLocksRemovesTheFileAndTheEntry) {
  host_.keystore = testing::MaskKeystore();
  ASSERT_EQ(BindDevice(*model_, host_, id_), texts::kBound);
  const std::string path = Path();
  const std::string keyFile = model_->DeviceKeyPath(*model_->FindVault(id_));
  std::string selected = id_;

  // The first call is declined: nothing changes and the selection keeps the id.
  EXPECT_EQ(ShredContainer(*model_, selected, dialogs_, Shred), std::nullopt);
  EXPECT_EQ(selected, id_) << "declined";

  dialogs_.answers = {true};
  std::string lockedBeforeShred;
  // Records whether the session was already closed when the shred began, proving the lock comes
  // first.
  auto shred = [&](const std::string& p, std::string& error) {
    lockedBeforeShred = OpenSession(*model_, id_) == nullptr ? "locked" : "open";
    return Shred(p, error);
  };
  EXPECT_EQ(ShredContainer(*model_, selected, dialogs_, shred), texts::kShredded);
  EXPECT_EQ(lockedBeforeShred, "locked");
  EXPECT_EQ(Locks().back(), "locked reason=shred");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(model_->FindVault(id_), nullptr);
  EXPECT_TRUE(selected.empty());
  EXPECT_TRUE(std::filesystem::exists(keyFile)) << "the device key file stays";
  auto reloaded = NewModel();
  EXPECT_TRUE(reloaded->vaults.empty()) << "the list was saved";
}

// The container file is removed first, so the shred fails. The core's message is shown, the list
// entry stays, and the selection is still cleared.
TEST_F(VaultActionsTest, AFailedShredKeepsTheEntryButClearsTheSelection) {
  model_->LockVault(id_, texts::kReasonUser);
  std::filesystem::remove(Path());
  std::string selected = id_;
  dialogs_.answers = {true};
  std::optional<std::string> shown = ShredContainer(*model_, selected, dialogs_, Shred);
  ASSERT_TRUE(shown.has_value());
  EXPECT_NE(*shown, texts::kShredded);
  EXPECT_EQ(*shown, model_->lastError);
  EXPECT_NE(model_->FindVault(id_), nullptr);
  EXPECT_TRUE(selected.empty());
}

// The real host's TPM key store against a swtpm of this test's own.
class TpmBindingTest : public VaultActionsTest {
 protected:
  // Skips with the reason when no software TPM starts. The TPM2TOOLS_TCTI variable points the
  // host's TPM calls at it for the rest of the test.
  void SetUp() override {
    std::string why;
    swtpm_ = kxwin::testing::Swtpm::start(why);
    if (!swtpm_) GTEST_SKIP() << why;
    tcti_ = std::make_unique<kxwin::testing::ScopedEnv>("TPM2TOOLS_TCTI", swtpm_->tcti().c_str());
  }
  std::unique_ptr<kxwin::testing::Swtpm> swtpm_;
  std::unique_ptr<kxwin::testing::ScopedEnv> tcti_;
};

// Binding goes through the real host services. The unlock uses host_, whose keystore is pointed at
// one filled from the same TPM and kept on this stack frame for the rest of the test.
TEST_F(TpmBindingTest, BindsThroughTheTpmAndUnlocksWithTheDeviceAfterALock) {
  KxwinHostServices tpmHost;
  ASSERT_EQ(BindDevice(*model_, tpmHost, id_), texts::kBound) << model_->lastError;
  model_->LockVault(id_, texts::kReasonUser);
  kx_keystore keystore{};
  ASSERT_TRUE(tpmHost.TpmKeystore(&keystore));
  host_.keystore = &keystore;
  ASSERT_EQ(model_->UnlockWithDevice(id_), 0) << model_->lastError;
  EXPECT_NE(OpenSession(*model_, id_), nullptr);
}

}  // namespace
}  // namespace CorbalantApp
