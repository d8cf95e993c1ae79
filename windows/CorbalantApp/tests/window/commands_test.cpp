// The commands of the menu that belong to no dialog: quit, remove from the list, lock, lock all,
// and the unlock and export-protection menu items.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "logic/state_files.h"
#include "logic/state_json.h"
#include "window/window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class CommandsTest : public WindowTest {
 protected:
  // The offer is skipped before the window exists, so no modal dialog interrupts the commands.
  void SetUp() override {
    SkipAssociationOffer();
    window_ = NewWindow();
  }
  // A disabled QAction ignores trigger(), which the tests on disabled items rely on.
  void Trigger(const char* command) { Find<QAction>(command)->trigger(); }
  // The lock records of the run, in order.
  std::vector<std::string> LockReasons() {
    std::vector<std::string> reasons;
    for (const AuditRecord& r : AuditRecords(window_->Model().audit)) {
      // The prefix is 14 characters long, so "locked reason=quit" yields "quit".
      if (r.detail.rfind("locked reason=", 0) == 0) reasons.push_back(r.detail.substr(14));
    }
    return reasons;
  }
  // Changes made directly on the model do not reach the widgets until both views are rebuilt.
  void Refresh() {
    window_->RefreshVaultList();
    window_->RefreshDetails();
  }
  // Containers "a" and "b" in the list, both open; returns their ids.
  std::pair<std::string, std::string> TwoOpenVaults() {
    AppModel& model = window_->Model();
    const std::string a = AddContainer(model, "a.vault");
    const std::string b = AddContainer(model, "b.vault");
    Unlock(model, a);
    Unlock(model, b);
    Refresh();
    return {a, b};
  }
};

TEST_F(CommandsTest, QuitLocksEveryVaultAndEndsTheWindow) {
  AppModel& model = window_->Model();
  const auto [a, b] = TwoOpenVaults();
  // Mounting one vault lets the quit's unmount show up in host_.events after the mount.
  ASSERT_EQ(model.MountVault(a, "V:"), 0);

  Trigger("QuitMenuItem");
  EXPECT_TRUE(model.sessions.empty());
  // One "quit" is recorded per open vault, so two open vaults give exactly two.
  EXPECT_EQ(LockReasons(), (std::vector<std::string>{"quit", "quit"}));
  EXPECT_EQ(host_.events.front().rfind("mount V:", 0), 0u);
  EXPECT_EQ(host_.events.back().rfind("unmount V:", 0), 0u);
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(CommandsTest, RemoveLocksTheVaultAndForgetsItButKeepsItsFile) {
  AppModel& model = window_->Model();
  const std::string keep = AddContainer(model, "keep.vault");
  const std::string gone = AddContainer(model, "gone.vault");
  Unlock(model, gone);
  Refresh();
  // Row 1 is gone.vault, since rows follow the order the containers were added.
  SelectRow(1);
  ASSERT_EQ(window_->SelectedVaultId(), gone);

  Trigger("RemoveVaultMenuItem");
  EXPECT_EQ(LockReasons(), std::vector<std::string>{"removed"});
  EXPECT_TRUE(window_->SelectedVaultId().empty());
  ASSERT_EQ(Find<QListWidget>("VaultList")->count(), 1);
  // Only keep remains in vaults.json, while gone.vault's file stays on disk.
  const std::vector<VaultEntry> saved = VaultsFromJson(ReadFileBytes(DataFile("vaults.json"))).value();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, keep);
  EXPECT_TRUE(std::filesystem::exists(Temp("gone.vault")));
  EXPECT_TRUE(Shown("NoSelectionPanel"));
  EXPECT_FALSE(Find<QAction>("RemoveVaultMenuItem")->isEnabled());
}

TEST_F(CommandsTest, LockByButtonMenuAndLockAll) {
  AppModel& model = window_->Model();
  const auto [a, b] = TwoOpenVaults();

  // Nothing selected: the button changes nothing.
  QTest::mouseClick(Find<QPushButton>("LockButton"), Qt::LeftButton);
  EXPECT_EQ(model.sessions.size(), 2u);

  SelectRow(0);
  ASSERT_TRUE(Shown("LockButton"));
  QTest::mouseClick(Find<QPushButton>("LockButton"), Qt::LeftButton);
  EXPECT_EQ(model.sessions.count(a), 0u);
  EXPECT_TRUE(Shown("LockedPanel"));
  // A locked vault's row gains the lock symbol before its name.
  EXPECT_EQ(Find<QListWidget>("VaultList")->item(0)->text().toStdString(), "\U0001F512 a");

  SelectRow(1);
  Trigger("LockMenuItem");
  Unlock(model, a);
  Unlock(model, b);
  Refresh();
  Trigger("LockAllMenuItem");
  EXPECT_TRUE(model.sessions.empty());
  // The button and LockMenuItem both record "user", while LockAllMenuItem records "menu" once for
  // each open vault.
  EXPECT_EQ(LockReasons(), (std::vector<std::string>{"user", "user", "menu", "menu"}));
}

TEST_F(CommandsTest, UnlockMenuItemFocusesThePasswordOfALockedVaultOnly) {
  AppModel& model = window_->Model();
  const std::string locked = AddContainer(model, "locked.vault");
  const std::string open = AddContainer(model, "open.vault");
  Unlock(model, open);
  Refresh();
  // The window must be active for hasFocus to report true.
  window_->activateWindow();

  SelectRow(1);
  Trigger("UnlockMenuItem");  // disabled for an open vault
  EXPECT_FALSE(Find<QLineEdit>("PasswordInput")->hasFocus());

  SelectRow(0);
  ASSERT_EQ(window_->SelectedVaultId(), locked);
  // Focus is moved to the list first, so the later hasFocus shows that the command moved it.
  Find<QListWidget>("VaultList")->setFocus();
  Trigger("UnlockMenuItem");
  EXPECT_TRUE(Find<QLineEdit>("PasswordInput")->hasFocus());

  // From recovery mode, back to the password.
  QTest::mouseClick(Find<QPushButton>("UnlockModeButton"), Qt::LeftButton);
  ASSERT_TRUE(Shown("RecoveryPanel"));
  Trigger("UnlockMenuItem");
  EXPECT_FALSE(Shown("RecoveryPanel"));
  EXPECT_TRUE(Shown("PasswordInput"));
  EXPECT_TRUE(Find<QLineEdit>("PasswordInput")->hasFocus());
}

TEST_F(CommandsTest, ExportProtectionMenuItemFlipsTheSwitchOfAnOpenVault) {
  AppModel& model = window_->Model();
  const std::string id = AddContainer(model, "a.vault");
  Refresh();
  SelectRow(0);
  auto* toggle = Find<QCheckBox>("ExportProtectionToggle");
  auto* item = Find<QAction>("ExportProtectionMenuItem");
  const bool before = toggle->isChecked();
  // A locked vault disables the item, so triggering it leaves the switch as it was.
  Trigger("ExportProtectionMenuItem");  // locked: disabled, nothing changes
  EXPECT_EQ(toggle->isChecked(), before);

  Unlock(model, id);
  Refresh();
  ASSERT_TRUE(item->isEnabled());
  // The setting is read before the trigger so the expected flip is known.
  const bool protection = model.FindVault(id)->exportProtection;
  Trigger("ExportProtectionMenuItem");
  EXPECT_EQ(toggle->isChecked(), !protection);
  // The menu's mark follows the vault's setting, whoever applies the switch.
  EXPECT_EQ(item->isChecked(), model.FindVault(id)->exportProtection);
}

}  // namespace
}  // namespace CorbalantApp::testing
