// Unlocking from the window with a password and with the recovery phrase, the lockout texts, the
// mount folder and the export-protection switch, driven through the controls' names.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "logic/drive_letters.h"
#include "logic/kxwin_host_services.h"
#include "logic/state_files.h"
#include "logic/state_json.h"
#include "platform/mount_points.h"
#include "window/vault_window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class UnlockTest : public VaultWindowTest {
 protected:
  bool IsOpen(const std::string& id) { return window_->Model().sessions.count(id) != 0; }

  std::string AddPhraseVault(const std::string& fileName, std::string& phrase) {
    const std::string id = AddVault(fileName);
    kx_vault* vault = OpenContainer(Temp(fileName), *window_->Model().FindVault(id));
    char* text = nullptr;
    EXPECT_EQ(kx_vault_add_recovery_phrase(vault, &text), 0) << kx_last_error_message();
    phrase = text;
    kx_secure_zero(text, phrase.size());
    kx_free(text);
    kx_vault_close(vault);
    return id;
  }
};

TEST_F(UnlockTest, PasswordUnlockAndItsFailures) {
  const std::string good = AddVault("good.vault");
  const std::string bad = AddVault("bad.vault");
  SelectRow(0);

  // Enter in an empty box asks for the password and changes nothing else.
  TypePassword("");
  EXPECT_EQ(TextOf("StatusText"), "请输入密码");
  EXPECT_FALSE(IsOpen(good));

  TypePassword(kPassword);
  EXPECT_TRUE(IsOpen(good));
  EXPECT_EQ(TextOf("StatusText"), "");
  EXPECT_TRUE(Shown("UnlockedPanel"));
  EXPECT_TRUE(Find<QLineEdit>("PasswordInput")->text().isEmpty());
  Screenshot(window_.get(), "unlock-open");

  SelectRow(1);
  TypePassword("wrong");
  EXPECT_FALSE(IsOpen(bad));
  EXPECT_EQ(TextOf("StatusText"), "密码错误");
  EXPECT_TRUE(Find<QLineEdit>("PasswordInput")->text().isEmpty());
  EXPECT_EQ(TextOf("LockoutText"), "已连续错误 1 次");

  // The fifth wrong password locks the container: even the right one is refused now.
  for (int i = 0; i < 4; ++i) TypePassword("wrong");
  EXPECT_EQ(TextOf("LockoutText").rfind("密码错误 5 次，已锁定，", 0), 0u) << TextOf("LockoutText");
  TypePassword(kPassword);
  EXPECT_EQ(TextOf("StatusText"), "已锁定，请稍后重试");
  EXPECT_FALSE(IsOpen(bad));
  Screenshot(window_.get(), "unlock-locked-out");

  // A file that is no container: said in Chinese, not in the core's words.
  ASSERT_TRUE(WriteFileBytes(Temp("notes.vault"), std::string(64u << 10, 'n')));
  window_->OpenVaultFile(Temp("notes.vault"));
  TypePassword(kPassword);
  EXPECT_EQ(TextOf("StatusText"), "解锁失败：不是 Lumetrax 容器文件，或文件头已损坏");
}

TEST_F(UnlockTest, APanicPasswordAnswersAsAWrongOneAndDestroysTheKeys) {
  const std::string id = AddVault("panic.vault");
  kx_vault* vault = OpenContainer(Temp("panic.vault"), *window_->Model().FindVault(id));
  std::string panic = "panic now";
  ASSERT_EQ(kx_vault_add_panic_slot(vault, panic.data(), panic.size()), 0) << kx_last_error_message();
  kx_vault_close(vault);
  SelectRow(0);

  TypePassword("panic now");
  EXPECT_EQ(TextOf("StatusText"), "密码错误");
  EXPECT_FALSE(IsOpen(id));
  // The keys are gone, and the container does not tell: the right password is "wrong" too.
  TypePassword(kPassword);
  EXPECT_FALSE(IsOpen(id));
  EXPECT_EQ(TextOf("StatusText"), "密码错误");
}

TEST_F(UnlockTest, RecoveryMode) {
  std::string phrase;
  const std::string id = AddPhraseVault("phrase.vault", phrase);
  SelectRow(0);

  Click("UnlockModeButton");
  EXPECT_TRUE(Shown("RecoveryPanel"));
  EXPECT_FALSE(Shown("PasswordInput"));
  EXPECT_EQ(Find<QPushButton>("UnlockModeButton")->text().toStdString(), "改用密码");

  Click("UnlockButton");
  EXPECT_EQ(TextOf("StatusText"), "请输入恢复码");

  auto* box = Find<QLineEdit>("RecoveryInput");
  box->setText("notaword " + QString::fromStdString(phrase.substr(phrase.find(' ') + 1)));
  Click("UnlockButton");
  EXPECT_EQ(TextOf("StatusText").rfind("解锁失败：", 0), 0u) << TextOf("StatusText");
  EXPECT_GT(TextOf("StatusText").size(), std::string("解锁失败：").size());
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_FALSE(IsOpen(id));
  Screenshot(window_.get(), "unlock-recovery-mode");

  box->setText(QString::fromStdString(phrase));
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_TRUE(IsOpen(id));
  EXPECT_EQ(TextOf("StatusText"), "");
  EXPECT_TRUE(box->text().isEmpty());

  // The mode is the controls' own: it survives the lock and goes back with the button.
  window_->Model().LockVault(id, "user");
  window_->RefreshVaultList();
  window_->RefreshDetails();
  EXPECT_TRUE(Shown("RecoveryPanel"));
  Click("UnlockModeButton");
  EXPECT_TRUE(Shown("PasswordInput"));
  EXPECT_FALSE(Shown("RecoveryPanel"));
  EXPECT_EQ(Find<QPushButton>("UnlockModeButton")->text().toStdString(), "使用恢复码");
}

TEST_F(UnlockTest, MountUnmountAndOpenTheMountFolder) {
  host_.mountAvailable = true;
  const std::string id = AddVault("mount.vault");
  SelectRow(0);
  TypePassword(kPassword);
  ASSERT_TRUE(IsOpen(id));
  const std::string firstDrive = window_->Model().FindVault(id)->drive;
  EXPECT_EQ(TextOf("MountStateText"), "已挂载到 " + MountFolderOf(runtimeDir_, firstDrive));

  Click("OpenDriveButton");
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(desktop_.opened[0], MountFolderOf(runtimeDir_, firstDrive));
  // No program takes the folder: the opener's answer is said.
  desktop_.openerFailure = "xdg-open: no method available for opening '" + desktop_.opened[0] + "'";
  Click("OpenDriveButton");
  EXPECT_EQ(TextOf("StatusText"), "无法打开挂载文件夹：" + desktop_.openerFailure);
  desktop_.opened.pop_back();

  Click("MountButton");
  EXPECT_EQ(TextOf("MountStateText"), "未挂载");
  EXPECT_TRUE(IsOpen(id));
  EXPECT_EQ(host_.events.back(), "unmount " + firstDrive + " fs-alive");
  Click("OpenDriveButton");  // disabled: nothing opens
  EXPECT_EQ(desktop_.opened.size(), 1u);

  // Another letter: the entry remembers it for the next unlock.
  auto* drives = Find<QComboBox>("DriveCombo");
  drives->setCurrentIndex(drives->findText(QString::fromStdString(firstDrive)) == 0 ? 1 : 0);
  const std::string second = drives->currentText().toStdString();
  Click("MountButton");
  EXPECT_EQ(TextOf("MountStateText"), "已挂载到 " + MountFolderOf(runtimeDir_, second));
  EXPECT_EQ(window_->Model().FindVault(id)->drive, second);

  // A letter in use: the host's reason in the status line.
  Click("MountButton");
  host_.busyMountPoints.insert(firstDrive);
  drives->setCurrentIndex(drives->findText(QString::fromStdString(firstDrive)));
  Click("MountButton");
  EXPECT_EQ(TextOf("StatusText").rfind("挂载失败：", 0), 0u) << TextOf("StatusText");
  EXPECT_EQ(TextOf("MountStateText"), "未挂载");
}

TEST_F(UnlockTest, ASecondVaultOnATakenMountFolderSaysWhichToChoose) {
  host_.mountAvailable = true;
  Click("RecheckWinFspButton");  // the window was made before FUSE "appeared"
  // Of a size whose usage reads as a real vault's in the screenshot.
  const std::string first = AddVault("工作.vault", 64u << 20);
  const std::string second = AddVault("家庭.vault", 64u << 20);
  SelectRow(0);
  TypePassword(kPassword);
  ASSERT_EQ(window_->Model().sessions.at(first)->mountPoint, "V:");

  SelectRow(1);
  TypePassword(kPassword);
  ASSERT_TRUE(IsOpen(second));
  auto* drives = Find<QComboBox>("DriveCombo");
  const std::string suggested = drives->itemText(0).toStdString();  // free, as V: is not first
  ASSERT_NE(suggested, "V:");
  EXPECT_EQ(TextOf("StatusText"), "已解锁，未自动挂载：挂载位置 V: 已被「工作」使用。请在“挂载位置”中选择 " + suggested +
                                      "，再点“挂载为文件夹”。");
  EXPECT_EQ(TextOf("MountStateText"), "未挂载");
  Screenshot(window_.get(), "unlock-mount-folder-taken");

  // Mounting by hand at the taken folder says the same.
  const auto choose = [drives](int index) {
    drives->setCurrentIndex(index);
    emit drives->activated(index);  // as a user's choice
  };
  choose(drives->findText("V:"));
  Click("MountButton");
  EXPECT_EQ(TextOf("StatusText"), "挂载失败：挂载位置 V: 已被「工作」使用。请在“挂载位置”中选择 " + suggested +
                                      "，再点“挂载为文件夹”。");
  Screenshot(window_.get(), "mount-by-hand-on-a-taken-folder");

  // Choosing another folder takes the advice out at once; mounting there succeeds.
  choose(0);
  EXPECT_EQ(TextOf("StatusText"), "");
  Click("MountButton");
  EXPECT_EQ(window_->Model().sessions.at(second)->mountPoint, suggested);
  EXPECT_EQ(TextOf("StatusText"), "");
}

// A file where the vault's mount folder belongs: the status line says what is in the way and where.
TEST_F(UnlockTest, AFileInPlaceOfTheMountFolderIsSaidWithItsPlace) {
  host_.mountAvailable = true;
  Click("RecheckWinFspButton");
  const std::string id = AddVault("工作.vault", 64u << 20);
  const std::string folder = DriveMountFolder(runtimeDir_, 'X');
  std::filesystem::create_directories(runtimeDir_ + "/lumetrax");
  ASSERT_TRUE(WriteFileBytes(folder, std::string("in the way")));
  host_.busyMountPoints = {"X:"};  // the fake host refuses as the real one does, in its own words
  window_->Model().FindVault(id)->drive = "X:";
  SelectRow(0);
  TypePassword(kPassword);
  ASSERT_TRUE(IsOpen(id));
  EXPECT_EQ(TextOf("StatusText"), "已解锁，未自动挂载：挂载文件夹 " + folder +
                                      " 是一个文件，不是文件夹。请移走它，或在“挂载位置”中另选一个。");
  Screenshot(window_.get(), "unlock-mount-folder-blocked-by-a-file");
}

// The folder picked under 挂载位置 stays through the 10-second refresh and is the vault's from then
// on. A mount failure leaves the status line when a mount succeeds, or once another folder is chosen.
TEST_F(UnlockTest, AChosenMountFolderStaysAndAMountClearsTheEarlierFailure) {
  host_.mountAvailable = true;
  Click("RecheckWinFspButton");
  // Of a size whose usage reads as a real vault's in the screenshots.
  const std::string first = AddVault("工作.vault", 64u << 20);
  const std::string second = AddVault("家庭.vault", 64u << 20);
  SelectRow(0);
  TypePassword(kPassword);
  SelectRow(1);
  TypePassword(kPassword);
  ASSERT_TRUE(IsOpen(second));
  auto* drives = Find<QComboBox>("DriveCombo");
  ASSERT_NE(drives, nullptr);
  ASSERT_GE(drives->count(), 2);
  const std::string d = drives->itemText(0).toStdString(), e = drives->itemText(1).toStdString();

  // Picked with the keyboard, as a user does: the first letter, which some other program holds.
  drives->setFocus();
  QTest::keyClick(drives, Qt::Key_Home);
  host_.busyMountPoints = {d};
  Click("MountButton");
  const std::string failed = TextOf("StatusText");
  EXPECT_EQ(failed, "挂载失败：挂载文件夹已在使用中，或其中有文件");
  // Once the other program lets it go, a mount there succeeds and takes the failure out.
  host_.busyMountPoints.clear();
  Click("MountButton");
  EXPECT_EQ(window_->Model().sessions.at(second)->mountPoint, d);
  EXPECT_EQ(TextOf("StatusText"), "");
  Click("MountButton");
  host_.busyMountPoints = {d};
  Click("MountButton");
  EXPECT_EQ(TextOf("StatusText"), failed);

  QTest::keyClick(drives, Qt::Key_Down);
  EXPECT_EQ(TextOf("StatusText"), "") << "the failure at " << d << " no longer holds";
  // What the timer does every 10 seconds.
  window_->RefreshVaultList();
  window_->RefreshDetails();
  EXPECT_EQ(drives->currentText().toStdString(), e);
  EXPECT_EQ(window_->Model().FindVault(second)->drive, e);
  EXPECT_EQ(VaultsFromJson(ReadFileBytes(DataFile("vaults.json")))->at(1).drive, e);
  Screenshot(window_.get(), "mount-folder-chosen");

  Click("MountButton");
  EXPECT_EQ(window_->Model().sessions.at(second)->mountPoint, e);
  EXPECT_EQ(TextOf("MountStateText"), "已挂载到 " + MountFolderOf(runtimeDir_, e));
  EXPECT_EQ(TextOf("StatusText"), "");
  Screenshot(window_.get(), "mount-folder-mounted");

  // The next unlock mounts there by itself.
  window_->Model().LockVault(second, "user");
  window_->RefreshVaultList();
  window_->RefreshDetails();
  TypePassword(kPassword);
  EXPECT_EQ(window_->Model().sessions.at(second)->mountPoint, e);
  EXPECT_EQ(window_->Model().sessions.at(first)->mountPoint, "V:");
}

TEST_F(UnlockTest, ExportProtectionIsKeptAcrossLocks) {
  const std::string id = AddVault("protected.vault");
  kx_fs* fs = OpenAndSelect(id);
  WriteVaultFile(fs, "/secret.txt", "plain");
  WriteVaultFile(fs, "/secret.bin", "plain");
  Click("RefreshBrowserButton");
  auto* toggle = Find<QCheckBox>("ExportProtectionToggle");
  ASSERT_FALSE(toggle->isChecked());

  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(10, toggle->height() / 2));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(window_->Model().FindVault(id)->exportProtection);
  EXPECT_TRUE(Find<QAction>("ExportProtectionMenuItem")->isChecked());
  // Saved at once: a fresh model reads it back.
  EXPECT_TRUE(NewModel()->FindVault(id)->exportProtection);

  // With no rule and a refusing default, the window's own reads are refused as well.
  kx_policy_set_default(window_->Model().sessions.at(id)->vault, KX_POLICY_DENY);
  window_->RefreshDetails();
  DoubleClickRow("secret.txt");
  EXPECT_EQ(TextOf("BrowserMessage").rfind("无法读取文件：", 0), 0u) << TextOf("BrowserMessage");
  EXPECT_EQ(TextOf("DenialsText"), "已拒绝 1 次读取。已授权打开文件的应用仍可自行另存副本。");

  // A file for its default program is read as well: no copy is made.
  DoubleClickRow("secret.bin");
  EXPECT_EQ(TextOf("BrowserMessage").rfind("无法读取文件：", 0), 0u) << TextOf("BrowserMessage");
  EXPECT_TRUE(desktop_.opened.empty());
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_)) {
    if (entry.path().filename().string().rfind("lumetrax-open-", 0) == 0) {
      EXPECT_TRUE(std::filesystem::is_empty(entry));
    }
  }
  EXPECT_EQ(TextOf("DenialsText"), "已拒绝 2 次读取。已授权打开文件的应用仍可自行另存副本。");
  // An export is a read as well; a cancelled folder picker does nothing at all.
  SelectRows({"secret.txt"});
  Click("ExportButton");
  EXPECT_EQ(TextOf("DenialsText"), "已拒绝 2 次读取。已授权打开文件的应用仍可自行另存副本。");
  desktop_.exportFolder = Temp("");
  Click("ExportButton");
  EXPECT_EQ(TextOf("BrowserMessage").rfind("导出失败：secret.txt：", 0), 0u) << TextOf("BrowserMessage");
  EXPECT_EQ(TextOf("StatusText"), "已导出 0 项到 " + Temp(""));
  EXPECT_EQ(TextOf("DenialsText"), "已拒绝 3 次读取。已授权打开文件的应用仍可自行另存副本。");

  window_->Model().LockVault(id, "user");
  OpenAndSelect(id);
  EXPECT_TRUE(Find<QCheckBox>("ExportProtectionToggle")->isChecked());
}

// The real host, once it can mount here: the files of the vault show in its mount folder.
class RealMountTest : public UnlockTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    window_.reset();  // locks, and so unmounts
    // Last resort, for a test that failed half-way: only folders below this test's runtime folder.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      const std::string folder = DriveMountFolder(runtimeDir_, letter);
      if (IsMountFolderInUse(folder)) std::system(("fusermount3 -u -z '" + folder + "'").c_str());
    }
  }
  KxwinHostServices realHost_;
};

TEST_F(RealMountTest, FilesShowInTheMountFolderUntilUnmounted) {
  if (!realHost_.MountAvailable()) GTEST_SKIP() << "the host library cannot mount here";
  SkipAssociationOffer();
  window_ = std::make_unique<MainWindow>(realHost_, clock_);
  window_->SetDesktop(desktop_);
  window_->show();
  const std::string id = AddVault("real.vault");
  SelectRow(0);
  TypePassword(kPassword);
  ASSERT_TRUE(IsOpen(id)) << TextOf("StatusText");
  const VaultSession& session = *window_->Model().sessions.at(id);
  ASSERT_NE(session.mount, nullptr) << window_->Model().lastError;
  WriteVaultFile(session.fs, "/hello.txt", "through the folder");

  const std::string folder = MountFolderOf(RuntimeDir(), session.mountPoint);
  EXPECT_EQ(ReadHostFile(folder + "/hello.txt"), "through the folder");
  // A program renames it in the second the folder was listed: the next tick shows the new name.
  StartOfASecond();
  Click("RefreshBrowserButton");
  ASSERT_EQ(std::rename((folder + "/hello.txt").c_str(), (folder + "/renamed.txt").c_str()), 0);
  window_->OnTimerTick();
  EXPECT_EQ(Rows(), std::vector<std::string>{"renamed.txt"});
  Click("OpenDriveButton");
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{folder});

  Click("MountButton");
  EXPECT_EQ(TextOf("MountStateText"), "未挂载");
  EXPECT_FALSE(IsMountFolderInUse(folder));
  EXPECT_EQ(ReadHostFile(folder + "/hello.txt"), "<missing>");
}

}  // namespace
}  // namespace CorbalantApp::testing
