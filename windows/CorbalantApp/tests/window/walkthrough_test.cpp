// A new user's first session, through the window only: a vault is created, locked and unlocked,
// files go in, the menu locks it, a setting changes and survives a restart, and the audit viewer
// tells the story in order.
#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QListWidget>
#include <QTreeWidget>
#include <algorithm>

#include "logic/texts.h"
#include "window/vault_window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class WalkthroughTest : public VaultWindowTest {
 protected:
  void Trigger(const char* command) { Find<QAction>(command)->trigger(); }
  void InDialog(const char* command, const std::function<void(QDialog*)>& act) {
    WhenDialogOpens([&](QDialog* d) {
      act(d);
      ClickButton(d, texts::kClose);
    });
    Trigger(command);
  }
  // The rows of the audit viewer, oldest first, as "event detail".
  std::vector<std::string> AuditStory() {
    std::vector<std::string> story;
    InDialog("AuditLogMenuItem", [&](QDialog* d) {
      Screenshot(d, "dialog-audit-first-session");
      auto* list = Find<QTreeWidget>("AuditList");
      for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        story.push_back((row->text(1) + " " + row->text(3)).trimmed().toStdString());
      }
    });
    return story;
  }
};

TEST_F(WalkthroughTest, FirstSession) {
  // Create a vault: name, place, size, password twice, the lighter key derivation.
  window_->showFilePicker = [this](QFileDialog&) { return QString::fromStdString(Temp("旅行.vault")); };
  WhenDialogOpens([&](QDialog* d) {
    Click("PickLocationButton");
    Find<QDoubleSpinBox>("CapacityBox")->setValue(0.1);
    for (const char* box : {"CreatePasswordBox", "ConfirmPasswordBox"}) QTest::keyClicks(Find<QLineEdit>(box), kPassword);
    Find<QComboBox>("KdfCombo")->setCurrentIndex(1);
    ClickButton(d, "创建");
  });
  Click("CreateVaultButton");
  ASSERT_EQ(window_->Model().vaults.size(), 1u) << TextOf("StatusText");
  EXPECT_EQ(window_->Model().vaults[0].name, "旅行");
  ASSERT_TRUE(Shown("UnlockedPanel"));

  // Lock it, and unlock it again with the password and Enter.
  Click("LockButton");
  ASSERT_TRUE(Shown("LockedPanel"));
  TypePassword(kPassword);
  ASSERT_TRUE(Shown("UnlockedPanel")) << TextOf("StatusText");

  // Import two files.
  desktop_.filesToImport = {HostFile("行程.txt", "第一天：出发"), HostFile("notes.md", "# notes")};
  Click("ImportButton");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"notes.md", "行程.txt"}));

  // Lock from the menu.
  Trigger("LockMenuItem");
  EXPECT_TRUE(Shown("LockedPanel"));
  EXPECT_EQ(Find<QListWidget>("VaultList")->item(0)->text().toStdString(), "\U0001F512 旅行");

  // Auto-lock after 5 minutes, and export protection for vaults added from now on.
  InDialog("SettingsMenuItem", [&](QDialog*) {
    Find<QComboBox>("IdleMinutesCombo")->setCurrentIndex(1);
    Find<QCheckBox>("ExportProtectionDefaultToggle")->click();
  });

  // The program ends and starts again.
  window_.reset();
  window_ = NewWindow();
  window_->SetDesktop(desktop_);
  EXPECT_EQ(Find<QListWidget>("VaultList")->count(), 1);
  InDialog("SettingsMenuItem", [&](QDialog*) {
    EXPECT_EQ(Find<QComboBox>("IdleMinutesCombo")->currentText().toStdString(), "5 分钟");
    EXPECT_TRUE(Find<QCheckBox>("ExportProtectionDefaultToggle")->isChecked());
  });

  // The audit viewer shows the session in order.
  const std::vector<std::string> story = AuditStory();
  const std::vector<std::string> expected = {"app_started Lumetrax Windows", "container_created",
                                             "custom locked reason=user",   "unlock_ok",
                                             "custom locked reason=user",   "app_stopped",
                                             "app_started Lumetrax Windows"};
  auto next = story.begin();
  for (const std::string& event : expected) {
    next = std::find_if(next, story.end(), [&event](const std::string& row) { return row.rfind(event, 0) == 0; });
    ASSERT_NE(next, story.end()) << "no " << event << " in order in:\n" << ::testing::PrintToString(story);
    ++next;
  }
}

}  // namespace
}  // namespace CorbalantApp::testing
