// The settings dialog, the audit viewer, the about box and the help links, driven through the
// window's menu as a user would.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "logic/about_text.h"
#include "logic/state_files.h"
#include "logic/state_json.h"
#include "logic/texts.h"
#include "window/fake_desktop.h"
#include "window/window_fixture.h"

namespace CorbalantApp::testing {

namespace {

class SettingsWindowTest : public WindowTest {
 protected:
  void SetUp() override { SkipAssociationOffer(); }

  void Trigger(const char* command) { Find<QAction>(command)->trigger(); }
  QCheckBox* Toggle(const char* name) { return Find<QCheckBox>(name); }
  AppSettings Saved() const { return SettingsFromJson(ReadFileBytes(DataFile("settings.json"))).value(); }
  // Opens the settings from the menu, runs act in the open dialog, then closes it.
  void InSettings(const std::function<void(QDialog*)>& act) {
    WhenDialogOpens([&](QDialog* d) {
      EXPECT_EQ(d->objectName().toStdString(), "SettingsDialog");
      act(d);
      ClickButton(d, texts::kClose);
    });
    Trigger("SettingsMenuItem");
  }
};

TEST_F(SettingsWindowTest, OpeningShowsTheSettingsAndSavesNothing) {
  ASSERT_TRUE(WriteFileBytes(DataFile("settings.json"),
                             std::string(R"({"idleMinutes":7,"lockOnSleep":false,"panicNoConfirm":true,)"
                                         R"("defaultDrive":"K:","fileAssocAsked":true})")));
  window_ = NewWindow();
  const std::vector<uint8_t> before = ReadFileBytes(DataFile("settings.json"));
  ASSERT_GT(Find<QComboBox>("DefaultDriveCombo")->count(), 1);
  InSettings([&](QDialog* d) {
    EXPECT_EQ(Find<QComboBox>("IdleMinutesCombo")->currentIndex(), 2);  // 7 is not offered
    EXPECT_EQ(Find<QComboBox>("DefaultDriveCombo")->currentText().toStdString(), "K:");
    EXPECT_FALSE(Toggle("LockOnSleepToggle")->isChecked());
    EXPECT_TRUE(Toggle("LockOnSessionLockToggle")->isChecked());
    EXPECT_TRUE(Toggle("CaptureGuardToggle")->isChecked());
    EXPECT_FALSE(Toggle("ExportProtectionDefaultToggle")->isChecked());
    EXPECT_TRUE(Toggle("PanicNoConfirmToggle")->isChecked());
    EXPECT_EQ(TextOf("AuditChainText"), texts::kAuditChainOk);
    // This desktop cannot keep the window out of captures, and the dialog says so.
    EXPECT_TRUE(Shown("CaptureGuardNoteText"));
    EXPECT_EQ(TextOf("CaptureGuardNoteText"), texts::kCaptureGuardUnavailable);
    Screenshot(d, "dialog-settings");
  });
  EXPECT_EQ(ReadFileBytes(DataFile("settings.json")), before);
  EXPECT_EQ(window_->Model().settings.idleMinutes, 7);
  // Neither filling the drive list at start nor showing it chose another drive.
  EXPECT_EQ(window_->Model().settings.defaultDrive, "K:");
}

TEST_F(SettingsWindowTest, EveryChangeIsSavedAtOnceAndShownAfterARestart) {
  window_ = NewWindow();
  auto* drives = Find<QComboBox>("DefaultDriveCombo");
  ASSERT_GT(drives->count(), 1);
  const std::string drive = drives->itemText(1).toStdString();
  InSettings([&](QDialog*) {
    Toggle("LockOnSleepToggle")->click();
    // One switch saves all five, and the idle minutes that were only shown stay as stored.
    AppSettings saved = Saved();
    EXPECT_FALSE(saved.lockOnSleep);
    EXPECT_TRUE(saved.lockOnSessionLock && saved.captureGuard);
    EXPECT_EQ(saved.idleMinutes, 15);

    Toggle("CaptureGuardToggle")->click();
    EXPECT_FALSE(Saved().captureGuard);
    EXPECT_FALSE(Shown("CaptureGuardNoteText"));
    Find<QComboBox>("IdleMinutesCombo")->setCurrentIndex(1);
    EXPECT_EQ(Saved().idleMinutes, 5);
    Find<QComboBox>("IdleMinutesCombo")->setCurrentIndex(7);
    EXPECT_EQ(Saved().idleMinutes, 0);
    drives->setCurrentIndex(1);
    EXPECT_EQ(Saved().defaultDrive, drive);
  });
  EXPECT_EQ(window_->Model().settings.idleMinutes, 0);

  window_.reset();
  window_ = NewWindow();
  InSettings([&](QDialog*) {
    EXPECT_EQ(Find<QComboBox>("IdleMinutesCombo")->currentIndex(), 7);
    EXPECT_FALSE(Toggle("LockOnSleepToggle")->isChecked());
    EXPECT_FALSE(Toggle("CaptureGuardToggle")->isChecked());
    EXPECT_EQ(Find<QComboBox>("DefaultDriveCombo")->currentText().toStdString(), drive);
  });
}

TEST_F(SettingsWindowTest, AFailedSaveIsShownAndTheChangeHoldsForThisRun) {
  window_ = NewWindow();
  std::filesystem::remove(DataFile("settings.json"));
  std::filesystem::create_directory(DataFile("settings.json"));
  InSettings([&](QDialog*) { Find<QComboBox>("IdleMinutesCombo")->setCurrentIndex(0); });
  Wait(10);  // the notice follows the change
  // After what the start said, which nothing has replaced yet.
  EXPECT_EQ(TextOf("StatusText"), std::string(texts::kCaptureGuardUnavailable) + " " +
                                      texts::kSettingsSaveFailedPrefix + "Is a directory" +
                                      texts::kSettingsSaveFailedSuffix);
  EXPECT_EQ(window_->Model().settings.idleMinutes, 1);
}

TEST_F(SettingsWindowTest, AuditViewerShowsTheNewestFirstAndKeepsNoRows) {
  window_ = NewWindow();
  for (const char* detail : {"locked reason=user", "locked reason=menu"}) {
    ASSERT_EQ(kx_audit_append(window_->Model().audit, 200, nullptr, 0, detail), 0);
  }
  auto* list = Find<QTreeWidget>("AuditList");
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_EQ(d->objectName().toStdString(), "AuditDialog");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(3).toStdString(), "locked reason=menu");
    EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "custom");
    EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), "00000000");
    EXPECT_EQ(list->topLevelItem(2)->text(1).toStdString(), "app_started");
    EXPECT_EQ(TextOf("AuditDialogChainText"), texts::kAuditDialogChainOk);
    Screenshot(d, "dialog-audit");
    // A reload replaces the rows.
    QTest::mouseClick(Find<QPushButton>("AuditRefreshButton"), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), 3);
    ClickButton(d, texts::kClose);
  });
  Trigger("AuditLogMenuItem");
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

TEST_F(SettingsWindowTest, ABrokenChainFoundByTheViewerShowsInTheSettingsToo) {
  window_ = NewWindow();
  ASSERT_EQ(kx_audit_append(window_->Model().audit, 200, nullptr, 0, "locked reason=user"), 0);
  FlipLastAuditRecord(DataFile("audit.log"));
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_EQ(TextOf("AuditDialogChainText"), texts::kAuditDialogChainBroken);
    EXPECT_EQ(Find<QTreeWidget>("AuditList")->topLevelItemCount(), 1);  // the start event, before the damage
    ClickButton(d, texts::kClose);
  });
  Trigger("AuditLogMenuItem");
  InSettings([&](QDialog*) { EXPECT_EQ(TextOf("AuditChainText"), texts::kAuditChainBroken); });
}

// Without a log, the status line, the viewer and the settings say so; none calls the chain intact.
TEST_F(SettingsWindowTest, ALogThatCannotBeOpenedIsSaidEverywhere) {
  window_ = NewWindow();  // the key is made and stored
  window_.reset();
  ASSERT_TRUE(std::filesystem::remove(DataFile("audit.log")));
  ASSERT_TRUE(std::filesystem::create_directory(DataFile("audit.log")));
  window_ = NewWindow();
  EXPECT_EQ(TextOf("StatusText").rfind(texts::kAuditOffLogNotOpened, 0), 0u) << TextOf("StatusText");
  const std::string line = std::string(texts::kAuditOffLogNotOpened) + "，" + texts::kAuditOffThisRun;
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_EQ(TextOf("AuditDialogChainText"), line);
    EXPECT_EQ(Find<QTreeWidget>("AuditList")->topLevelItemCount(), 0);
    Screenshot(d, "dialog-audit-no-log");
    ClickButton(d, texts::kClose);
  });
  Trigger("AuditLogMenuItem");
  InSettings([&](QDialog* d) {
    EXPECT_EQ(TextOf("AuditChainText"), line);
    Screenshot(d, "dialog-settings-no-audit-log");
  });
}

// The run that cuts a damaged tail says where it is kept; later runs say the log was cut.
TEST_F(SettingsWindowTest, ACutLogIsSaidAtOnceAndLater) {
  window_ = NewWindow();
  window_.reset();
  std::vector<uint8_t> log = ReadFileBytes(DataFile("audit.log"));
  log.push_back(0xEE);
  ASSERT_TRUE(WriteFileBytes(DataFile("audit.log"), log));

  window_ = NewWindow();
  const std::string said = texts::kAuditCutNow + DataFile("audit.log.cut-1");
  EXPECT_EQ(TextOf("StatusText").rfind(said, 0), 0u) << TextOf("StatusText");
  window_.reset();
  window_ = NewWindow();
  EXPECT_EQ(TextOf("StatusText").find("audit.log"), std::string::npos) << TextOf("StatusText");
  InSettings([&](QDialog* d) {
    EXPECT_EQ(TextOf("AuditChainText"), std::string(texts::kAuditChainCut) + "；截下的内容保存在 audit.log.cut-1");
    Screenshot(d, "dialog-settings-audit-log-cut");
  });
}

// The log put back as it was after an earlier run: the run that finds its head missing says where
// the head is kept; later runs, whose chain checks out again, say in the viewer and the settings
// that the log once did not match its head, and the viewer lists the record of it.
TEST_F(SettingsWindowTest, AHeadTheLogDoesNotHoldIsSaidAtOnceAndLater) {
  window_ = NewWindow();
  window_.reset();
  const std::vector<uint8_t> afterFirstRun = ReadFileBytes(DataFile("audit.log"));
  window_ = NewWindow();
  window_.reset();
  ASSERT_TRUE(WriteFileBytes(DataFile("audit.log"), afterFirstRun));

  window_ = NewWindow();
  const std::string said = std::string(texts::kAuditHeadMismatch) + " 原来的链头已另存为 " +
                           DataFile("audit.head.mismatch-1") + "。";
  EXPECT_EQ(TextOf("StatusText").rfind(said, 0), 0u) << TextOf("StatusText");
  window_.reset();
  window_ = NewWindow();
  EXPECT_EQ(TextOf("StatusText").find("audit.head"), std::string::npos) << TextOf("StatusText");
  const std::string keptIn = "对不上；原来的链头保存在 audit.head.mismatch-1";
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_EQ(TextOf("AuditDialogChainText"), "日志曾与链头 audit.head " + keptIn);
    bool recorded = false;
    auto* list = Find<QTreeWidget>("AuditList");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      recorded |= list->topLevelItem(i)->text(3) == "audit.head mismatch kept=audit.head.mismatch-1";
    EXPECT_TRUE(recorded);
    Screenshot(d, "dialog-audit-head-mismatch");
    ClickButton(d, texts::kClose);
  });
  Trigger("AuditLogMenuItem");
  InSettings([&](QDialog* d) {
    EXPECT_EQ(TextOf("AuditChainText"), "审计日志曾与链头 audit.head " + keptIn);
    Screenshot(d, "dialog-settings-audit-head-mismatch");
  });
}

TEST_F(SettingsWindowTest, AboutTellsWhatThisDesktopCannotDo) {
  window_ = NewWindow();
  EXPECT_FALSE(window_->CaptureGuardActive());
  std::string shown;
  WhenDialogOpens([&](QDialog* d) {
    shown = Find<QPlainTextEdit>("InfoText")->toPlainText().toStdString();
    Screenshot(d, "dialog-about");
    ClickButton(d, texts::kClose);
  });
  Trigger("AboutMenuItem");
  EXPECT_EQ(shown, AboutText(false));
}

// The pages open in the desktop's browser; when no program takes one, the status line says so.
TEST_F(SettingsWindowTest, HelpLinksOpenTheirPages) {
  window_ = NewWindow();
  FakeDesktop desktop;
  window_->SetDesktop(desktop);
  for (const char* command : {"HelpMenuItem", "LimitsHelpMenuItem", "WinFspHelpMenuItem", "FeedbackMenuItem"}) {
    Trigger(command);
  }
  QTest::mouseClick(Find<QPushButton>("WinFspDownloadButton"), Qt::LeftButton);
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://lumetrax.app/help", "https://lumetrax.app/help/limits",
                                                      "https://lumetrax.app/help/fuse", "https://lumetrax.app/feedback",
                                                      texts::kFuseProjectUrl}));
  EXPECT_EQ(TextOf("StatusText"), texts::kCaptureGuardUnavailable);

  desktop.openerFailure = "xdg-open: no method available for opening 'https://lumetrax.app/help'";
  Trigger("HelpMenuItem");
  EXPECT_EQ(TextOf("StatusText"),
            "无法打开网页 https://lumetrax.app/help：xdg-open: no method available for opening "
            "'https://lumetrax.app/help'");
  Screenshot(window_.get(), "help-page-not-opened");
}

}  // namespace
}  // namespace CorbalantApp::testing

