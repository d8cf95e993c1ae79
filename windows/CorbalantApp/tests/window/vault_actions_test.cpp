// New vaults and the key actions of a vault, driven through the window's controls on real
// containers: the create dialog and its picker, adding a file, the information dialog and the
// six actions it starts.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "logic/create_vault_checks.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "logic/vault_actions.h"
#include "kxwin.h"
#include "swtpm.h"
#include "window/window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class VaultActionsWindowTest : public WindowTest {
 protected:
  // Runs before each test in this file: the association offer is turned off first and only then
  // the window is built, so every test starts from a fresh window made with that offer already
  // skipped.
  void SetUp() override {
    SkipAssociationOffer();
    window_ = NewWindow();
  }

  // A listed, unlocked, selected container.
  std::string OpenVault(const std::string& fileName) {
    // The container is added to the model and unlocked there, then the list is rebuilt so it shows
    // the new entry; the last row is selected because the new entry is taken to be the last in
    // vaults (with one vault, row 0).
    const std::string id = AddContainer(window_->Model(), fileName);
    Unlock(window_->Model(), id);
    window_->RefreshVaultList();
    SelectRow(static_cast<int>(window_->Model().vaults.size()) - 1);
    return id;
  }
  // Fires the action found by its object name directly, so a test reaches a menu command without
  // opening any menu.
  void Trigger(const char* command) { Find<QAction>(command)->trigger(); }
  void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
  // Clears first so a second call replaces the text instead of appending; keyClicks sends real key
  // events, so per-keystroke reactions such as the strength bar run, which setText alone would not
  // show.
  static void Type(QLineEdit* box, const char* text) {
    box->clear();
    QTest::keyClicks(box, text);
  }
  QLineEdit* Box(const char* name) { return Find<QLineEdit>(name); }
  // Answers the file pickers with this path from now on; records what they offered.
  void WhenPickerOpens(const std::string& path) {
    // Replaces the window's picker hook; path is captured by value, so the answer stays valid
    // after the caller returns and holds until the hook is set again. The filters are joined with
    // ";;", e.g. one filter gives "Lumetrax 容器 (*.vault)".
    window_->showFilePicker = [this, path](QFileDialog& picker) {
      pickerFilters_ = picker.nameFilters().join(";;").toStdString();
      pickerSuffix_ = picker.defaultSuffix().toStdString();
      return QString::fromStdString(path);
    };
  }
  int TryPassword(const std::string& path, const std::string& password) {
    // kx_vault_open takes a non-const buffer, so the password is copied into a local string first.
    std::string writable = password;
    kx_vault* vault = nullptr;
    int status = kx_vault_open(path.c_str(), writable.data(), writable.size(), nullptr, &vault);
    // The handle is closed before returning, so the caller gets only the status, which the tests
    // compare with 0 for an open that succeeded.
    kx_vault_close(vault);
    return status;
  }
  std::string Status() { return TextOf("StatusText"); }

  // Written by the picker hook each time a picker is answered; read by the checks after
  // PickLocationButton.
  std::string pickerFilters_, pickerSuffix_;
};

TEST_F(VaultActionsWindowTest, CreateDialogChecksPicksCreatesAndResets) {
  bool created = false;
  // The callback runs while the modal dialog is open, so all checks inside happen before Click
  // returns; created carries the outcome back out to the ASSERT after the click.
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_EQ(d->objectName(), "CreateDialog");
    EXPECT_EQ(Find<QDoubleSpinBox>("CapacityBox")->value(), 1.0);
    EXPECT_FALSE(Find<QComboBox>("DisguiseProfileCombo")->isVisible());
    // With every box empty, the name is the first thing the dialog complains about.
    ClickButton(d, "创建");
    EXPECT_EQ(TextOf("CreateErrorText"), "请填写名称");

    // Picking with an empty name box names the vault after the file.
    WhenPickerOpens(Temp("旅行照片.vault"));
    Click("PickLocationButton");
    EXPECT_EQ(Box("VaultPathBox")->text().toStdString(), Temp("旅行照片.vault"));
    EXPECT_EQ(Box("VaultNameBox")->text().toStdString(), "旅行照片");
    EXPECT_EQ(pickerFilters_, "Lumetrax 容器 (*.vault)");
    EXPECT_EQ(pickerSuffix_, "vault");

    // 0.05 GiB is below the 0.1 GiB minimum and is refused; 0.1 itself passes the capacity check,
    // so the next error comes from the passwords.
    Find<QDoubleSpinBox>("CapacityBox")->setValue(0.05);
    ClickButton(d, "创建");
    EXPECT_EQ(TextOf("CreateErrorText"), "容量至少 0.1 GiB");
    Find<QDoubleSpinBox>("CapacityBox")->setValue(0.1);
    EXPECT_EQ(Find<QDoubleSpinBox>("CapacityBox")->maximum(), kMaxCapacityGiB);

    // Only the first box is typed, so the empty confirmation gives the mismatch error.
    Type(Box("CreatePasswordBox"), "Tr0ub4dor&3-horse-staple");
    EXPECT_GT(Find<QProgressBar>("StrengthBar")->value(), 0);
    EXPECT_EQ(TextOf("StrengthText").rfind("强度：", 0), 0u);
    ClickButton(d, "创建");
    EXPECT_EQ(TextOf("CreateErrorText"), "两次输入的密码不一致");
    Type(Box("ConfirmPasswordBox"), "Tr0ub4dor&3-horse-staple");
    // Turning the disguise on disables the KDF choice and shows the profile list; it is turned off
    // again so the creation below uses KDF index 1 with no disguise.
    Find<QComboBox>("KdfCombo")->setCurrentIndex(1);
    Find<QCheckBox>("DisguiseCheck")->setChecked(true);
    EXPECT_FALSE(Find<QComboBox>("KdfCombo")->isEnabled());
    EXPECT_TRUE(Find<QComboBox>("DisguiseProfileCombo")->isVisible());
    Find<QCheckBox>("DisguiseCheck")->setChecked(false);
    // The window keeps answering while the container is made, and the dialog says it is busy.
    bool busyShown = false;
    // Queued before the click: it can only run if the event loop turns while the container is
    // being made, so busyShown being true shows the window kept handling events and had the form
    // disabled meanwhile.
    QTimer::singleShot(0, [&] {
      busyShown = Find<QWidget>("CreateBusyPanel")->isVisible() && !Find<QWidget>("VaultNameBox")->isEnabled();
    });
    ClickButton(d, "创建");
    EXPECT_TRUE(busyShown);
    EXPECT_FALSE(Find<QWidget>("CreateBusyPanel")->isVisible());
    // The dialog closes only on success, so a visible dialog here means the creation failed.
    created = !d->isVisible();
  });
  Click("CreateVaultButton");
  ASSERT_TRUE(created) << TextOf("CreateErrorText");

  // After creating, the new vault is the one entry, it is selected, its session is open and the
  // list row matches.
  AppModel& model = window_->Model();
  ASSERT_EQ(model.vaults.size(), 1u);
  EXPECT_EQ(window_->SelectedVaultId(), model.vaults[0].id);
  EXPECT_NE(OpenSession(model, model.vaults[0].id), nullptr);
  EXPECT_EQ(Status(), texts::kCreated);
  EXPECT_EQ(Find<QListWidget>("VaultList")->currentRow(), 0);

  // The second opening starts from scratch, the disguise controls included.
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_TRUE(Box("VaultNameBox")->text().isEmpty());
    EXPECT_TRUE(Box("VaultPathBox")->text().isEmpty());
    EXPECT_TRUE(Box("CreatePasswordBox")->text().isEmpty());
    EXPECT_TRUE(TextOf("StrengthText").empty());
    EXPECT_EQ(Find<QComboBox>("KdfCombo")->currentIndex(), 0);
    EXPECT_TRUE(Find<QComboBox>("KdfCombo")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>("DisguiseCheck")->isChecked());
    EXPECT_FALSE(Find<QComboBox>("DisguiseProfileCombo")->isVisible());
    // This path is only shown for the screenshot; the dialog is cancelled, so nothing is written
    // there.
    Box("VaultNameBox")->setText("家庭照片");
    Box("VaultPathBox")->setText("/home/user/文档/家庭照片.vault");
    Type(Box("CreatePasswordBox"), "correct-horse");
    Type(Box("ConfirmPasswordBox"), "correct-horse");
    Find<QCheckBox>("DisguiseCheck")->setChecked(true);
    Screenshot(d, "create-dialog");
    ClickButton(d, "取消");
  });
  // The menu action opens the same dialog as the button, and it must come up reset.
  Trigger("CreateVaultMenuItem");
}

// A new vault whose mount folder another open vault holds stays unmounted, and the status line says
// so as an unlock does, naming that vault and a free folder; mounting there takes the advice away.
TEST_F(VaultActionsWindowTest, ANewVaultOnATakenMountFolderSaysWhichToChoose) {
  host_.mountAvailable = true;
  // The fake host now reports mounting as available; the button makes the window read that again.
  Click("RecheckWinFspButton");  // the window was made before FUSE "appeared"
  OpenVault("工作.vault");
  ASSERT_EQ(OpenSession(window_->Model(), window_->Model().vaults[0].id)->mountPoint, "V:");
  WhenDialogOpens([&](QDialog* d) {
    Box("VaultNameBox")->setText("家庭");
    Box("VaultPathBox")->setText(QString::fromStdString(Temp("家庭.vault")));
    Find<QDoubleSpinBox>("CapacityBox")->setValue(0.1);
    Find<QComboBox>("KdfCombo")->setCurrentIndex(1);
    Type(Box("CreatePasswordBox"), "secret");
    Type(Box("ConfirmPasswordBox"), "secret");
    ClickButton(d, "创建");
    EXPECT_FALSE(d->isVisible()) << TextOf("CreateErrorText");
  });
  Click("CreateVaultButton");
  const std::string id = window_->SelectedVaultId();
  ASSERT_NE(OpenSession(window_->Model(), id), nullptr);
  EXPECT_EQ(OpenSession(window_->Model(), id)->mount, nullptr);
  auto* drives = Find<QComboBox>("DriveCombo");
  // The first listed folder that is not V: is the one the advice names, e.g. items "V:", "W:" give
  // free = 1.
  const int free = drives->itemText(0) == "V:" ? 1 : 0;
  const std::string suggested = drives->itemText(free).toStdString();
  EXPECT_EQ(Status(), std::string(texts::kCreated) + " 未自动挂载：挂载位置 V: 已被「工作」使用。请在“挂载位置”中选择 " +
                          suggested + "，再点“挂载为文件夹”。");
  Screenshot(window_.get(), "create-mount-folder-taken");

  // Mounting at the advised folder succeeds and leaves only the creation message in the status
  // line.
  drives->setCurrentIndex(free);
  Click("MountButton");
  EXPECT_EQ(OpenSession(window_->Model(), id)->mountPoint, suggested);
  EXPECT_EQ(Status(), texts::kCreated);
}

TEST_F(VaultActionsWindowTest, TheContainerOfAnOpenVaultIsRefusedAsTheNewFile) {
  const std::string id = OpenVault("在用.vault");
  const std::string path = window_->Model().FindVault(id)->path;
  WhenDialogOpens([&](QDialog* d) {
    // The picker answers with the open vault's own container: it is refused at once and the path
    // box stays empty.
    WhenPickerOpens(path);
    Click("PickLocationButton");
    EXPECT_EQ(TextOf("CreateErrorText"), texts::kTargetIsOpen);
    EXPECT_TRUE(Box("VaultPathBox")->text().isEmpty());
    ClickButton(d, "取消");
  });
  Click("CreateVaultButton");
  EXPECT_TRUE(std::filesystem::exists(path));
  // statfs returning 0 on the open session's file system shows the container in use was not
  // touched.
  kx_fs_volume_info info{};
  EXPECT_EQ(kx_fs_statfs(OpenSession(window_->Model(), id)->fs, &info), 0) << "the vault in use is intact";
}

// Agreeing in the picker to replace a file deletes nothing: a cancel, a creation that fails and a
// location typed afterwards all leave it as it was; only a whole new container takes its place.
TEST_F(VaultActionsWindowTest, AChosenFileStaysUntilTheNewVaultReplacesIt) {
  const std::string id = AddContainer(window_->Model(), "旧库.vault");
  window_->RefreshVaultList();
  const std::string path = Temp("旧库.vault");
  // A byte snapshot of the existing container, compared after each attempt below.
  const std::vector<uint8_t> old = ReadFileBytes(path);
  // Called again before each creation attempt so the boxes hold these values whatever an earlier
  // attempt left in them.
  const auto fill = [&] {
    Type(Box("CreatePasswordBox"), "new secret");
    Type(Box("ConfirmPasswordBox"), "new secret");
    Find<QDoubleSpinBox>("CapacityBox")->setValue(0.1);
    Find<QComboBox>("KdfCombo")->setCurrentIndex(1);
  };

  WhenDialogOpens([&](QDialog* d) {
    WhenPickerOpens(path);
    Click("PickLocationButton");
    EXPECT_EQ(Box("VaultPathBox")->text().toStdString(), path);
    EXPECT_EQ(Box("VaultNameBox")->text().toStdString(), "旧库");
    EXPECT_EQ(ReadFileBytes(path), old) << "chosen, not yet replaced";
    Screenshot(d, "create-dialog-replacing-a-file");
    ClickButton(d, "取消");
  });
  Click("CreateVaultButton");
  EXPECT_EQ(ReadFileBytes(path), old) << "cancelled";

  WhenDialogOpens([&](QDialog* d) {
    WhenPickerOpens(path);
    Click("PickLocationButton");
    fill();
    // The disk fills up while the container is made: the core's writes fail.
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // The soft file-size limit is set to 64 << 10 = 65536 bytes, so the core's writes past 64 KiB
    // fail; SIGXFSZ is ignored first because its default action would end the test process.
    struct rlimit full = before;
    full.rlim_cur = 64 << 10;
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &full);
    ClickButton(d, "创建");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
    // A failed creation keeps the dialog open with the core's reason, and the chosen file still
    // holds its old bytes.
    EXPECT_EQ(TextOf("CreateErrorText").rfind("创建失败：", 0), 0u) << TextOf("CreateErrorText");
    EXPECT_TRUE(d->isVisible());
    Screenshot(d, "create-dialog-failed");
    EXPECT_EQ(ReadFileBytes(path), old) << "a failed creation";

    // A location typed afterwards was never agreed to: an existing file there is refused.
    MakeContainer(Temp("另一个.vault"));
    // Typed without the extension: ".vault" is added, which lands on the container just made, and
    // since this path was never agreed to in a picker it is refused as existing.
    Box("VaultPathBox")->setText(QString::fromStdString(Temp("另一个")));
    fill();
    ClickButton(d, "创建");
    EXPECT_EQ(TextOf("CreateErrorText"), std::string("创建失败：") + texts::kTargetExists);
    Screenshot(d, "create-dialog-file-exists");
    ClickButton(d, "取消");
  });
  Click("CreateVaultButton");
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_EQ(window_->Model().vaults.size(), 1u);

  // The third round goes through the picker again, so replacing the file is allowed and succeeds.
  WhenDialogOpens([&](QDialog* d) {
    WhenPickerOpens(path);
    Click("PickLocationButton");
    fill();
    ClickButton(d, "创建");
    EXPECT_FALSE(d->isVisible()) << TextOf("CreateErrorText");
  });
  Click("CreateVaultButton");
  EXPECT_EQ(Status(), texts::kCreated);
  window_->Model().LockAll(texts::kReasonUser);
  // After locking, only the new password opens the file, and no ".creating-" file is left in the
  // folder.
  EXPECT_NE(TryPassword(path, kPassword), 0) << "the old container is gone";
  EXPECT_EQ(TryPassword(path, "new secret"), 0);
  for (const auto& file : std::filesystem::directory_iterator(root_))
    EXPECT_FALSE(file.path().filename().string().starts_with(".creating-")) << file.path();
  (void)id;
}

// The name box takes the 255 characters a name may have, pasted or typed, and no more.
TEST_F(VaultActionsWindowTest, TheNameBoxTakesAtMost255Characters) {
  const QChar name(0x540D);  // 名
  WhenDialogOpens([&](QDialog* d) {
    QLineEdit* box = Box("VaultNameBox");
    // Each paste is cut to 255 characters: 255 stays 255, 256 and 3000 both become 255.
    for (const auto& [pasted, kept] : {std::pair{255, 255}, {256, 255}, {3000, 255}}) {
      box->clear();
      box->insert(QString(pasted, name));
      EXPECT_EQ(box->text(), QString(kept, name)) << pasted;
    }
    // A key typed into a full box is dropped, so the text stays at 255.
    QTest::keyClicks(box, "x");
    EXPECT_EQ(box->text(), QString(255, name));
    ClickButton(d, "取消");
  });
  Click("CreateVaultButton");
}

// A location must be a full path; the container's name gets ".vault" as the picker's do.
TEST_F(VaultActionsWindowTest, ATypedLocationIsAFullPathAndGetsTheExtension) {
  WhenDialogOpens([&](QDialog* d) {
    Box("VaultNameBox")->setText("小库");
    // "0.1" is a relative path, so it is refused before anything is written.
    Box("VaultPathBox")->setText("0.1");
    Type(Box("CreatePasswordBox"), "secret");
    Type(Box("ConfirmPasswordBox"), "secret");
    Find<QDoubleSpinBox>("CapacityBox")->setValue(0.1);
    Find<QComboBox>("KdfCombo")->setCurrentIndex(1);
    ClickButton(d, "创建");
    EXPECT_EQ(TextOf("CreateErrorText"), texts::kPathNotFull);
    Screenshot(d, "create-dialog-not-a-full-path");
    // The same name under the temp folder is full; the ".vault" extension is added, giving
    // "0.1.vault".
    Box("VaultPathBox")->setText(QString::fromStdString(Temp("0.1")));
    Type(Box("CreatePasswordBox"), "secret");
    Type(Box("ConfirmPasswordBox"), "secret");
    ClickButton(d, "创建");
    EXPECT_FALSE(d->isVisible()) << TextOf("CreateErrorText");
  });
  Click("CreateVaultButton");
  ASSERT_EQ(window_->Model().vaults.size(), 1u);
  EXPECT_EQ(window_->Model().vaults[0].path, Temp("0.1.vault"));
  EXPECT_TRUE(std::filesystem::exists(Temp("0.1.vault")));
  // A relative "0.1" would have landed in the working folder; nothing must appear there.
  EXPECT_FALSE(std::filesystem::exists("0.1")) << "nothing in the working folder";
}

TEST_F(VaultActionsWindowTest, AddingAFileTwiceListsItOnceAndKeepsTheSelection) {
  const std::string id = OpenVault("first.vault");
  MakeContainer(Temp("second.vault"));
  // The same file is added twice; the list grows by one only, and the selection stays on the first
  // vault.
  for (int i = 0; i < 2; ++i) {
    WhenPickerOpens(Temp("second.vault"));
    Click("AddVaultButton");
  }
  EXPECT_EQ(window_->Model().vaults.size(), 2u);
  EXPECT_EQ(window_->SelectedVaultId(), id);
}

TEST_F(VaultActionsWindowTest, InformationThenChangePasswordThenUnlockWithTheNewOne) {
  const std::string id = OpenVault("a.vault");
  const std::string path = window_->Model().FindVault(id)->path;
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_EQ(TextOf("VaultInfoText"),
              "文件：" + path + "\n块大小：4 KiB    容量：1 MiB\n恢复码：未生成    恐慌密码：未设置    设备绑定：未绑定");
    EXPECT_FALSE(Find<QPushButton>("BindDeviceButton")->isEnabled()) << "no TPM";
    Screenshot(d, "vault-info-dialog");
    // Registered inside the information dialog's callback so it answers the change-password dialog
    // that the command button opens next.
    WhenDialogOpens([&](QDialog* change) {
      EXPECT_EQ(change->objectName(), "ChangePasswordDialog");
      Type(Box("OldPasswordBox"), "wrong");
      Type(Box("NewPasswordBox"), "new secret");
      ClickButton(change, "确定");
      // The new-password mismatch is reported before the old password is checked.
      EXPECT_EQ(TextOf("ChangePasswordErrorText"), "两次输入的新密码不一致");
      Type(Box("ConfirmNewPasswordBox"), "new secret");
      ClickButton(change, "确定");
      EXPECT_EQ(TextOf("ChangePasswordErrorText"), "当前密码错误");
      // A wrong current password empties all three boxes.
      for (const char* box : {"OldPasswordBox", "NewPasswordBox", "ConfirmNewPasswordBox"})
        EXPECT_TRUE(Box(box)->text().isEmpty()) << box;
      Type(Box("OldPasswordBox"), kPassword);
      Type(Box("NewPasswordBox"), "new secret");
      Type(Box("ConfirmNewPasswordBox"), "new secret");
      ClickButton(change, "确定");
      EXPECT_FALSE(change->isVisible());
    });
    ClickButton(d, texts::kChangePasswordCommand);
  });
  Click("VaultInfoButton");
  // The new password is checked on the file itself: after locking, the old one fails and the new
  // one opens.
  EXPECT_EQ(Status(), texts::kPasswordChanged);
  window_->Model().LockVault(id, texts::kReasonUser);
  EXPECT_NE(TryPassword(path, kPassword), 0);
  EXPECT_EQ(TryPassword(path, "new secret"), 0);
}

TEST_F(VaultActionsWindowTest, TheRecoveryPhraseIsShownOnceAndUnlocksAfterAPasswordChange) {
  const std::string id = OpenVault("a.vault");
  const std::string path = window_->Model().FindVault(id)->path;
  std::string phrase;
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_EQ(d->objectName(), "RecoveryPhraseDialog");
    phrase = Box("RecoveryPhraseText")->text().toStdString();
    // The label shows the phrase's first word, the text up to its first space.
    EXPECT_EQ(Find<QLabel>("RecoveryWord")->text().toStdString(), phrase.substr(0, phrase.find(' ')));
    Screenshot(d, "recovery-phrase-dialog");
    ClickButton(d, "关闭");
  });
  Trigger("RecoveryCodeMenuItem");
  // 23 spaces mean a phrase of 24 words.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
  EXPECT_TRUE(Box("RecoveryPhraseText")->text().isEmpty()) << "emptied once closed";

  // A second one asks first; declining keeps the first phrase.
  WhenDialogOpens([](QDialog* d) {
    EXPECT_EQ(d->objectName(), "ConfirmDialog");
    ClickButton(d, "取消");
  });
  Trigger("RecoveryCodeMenuItem");

  WhenDialogOpens([&](QDialog* d) {
    Type(Box("OldPasswordBox"), kPassword);
    Type(Box("NewPasswordBox"), "changed");
    Type(Box("ConfirmNewPasswordBox"), "changed");
    ClickButton(d, "确定");
  });
  Trigger("ChangePasswordMenuItem");
  window_->Model().LockVault(id, texts::kReasonUser);
  kx_vault* vault = nullptr;
  // The phrase still opens the container after the password change, with no open options given.
  ASSERT_EQ(kx_vault_open_with_recovery_phrase(path.c_str(), phrase.c_str(), nullptr, &vault), 0)
      << kx_last_error_message();
  kx_vault_close(vault);
}

TEST_F(VaultActionsWindowTest, APanicPasswordDestroysTheKeysWhenUsed) {
  const std::string id = OpenVault("a.vault");
  const std::string path = window_->Model().FindVault(id)->path;
  WhenDialogOpens([&](QDialog* d) {
    ClickButton(d, "确定");
    // Confirming with an empty box is refused with its own message.
    EXPECT_EQ(TextOf("PanicErrorText"), "请输入恐慌密码");
    Type(Box("PanicPasswordBox"), "duress");
    Type(Box("PanicConfirmBox"), "duress");
    ClickButton(d, "确定");
    EXPECT_FALSE(d->isVisible());
  });
  Trigger("PanicPasswordMenuItem");
  EXPECT_EQ(Status(), texts::kPanicPasswordSet);
  window_->Model().LockVault(id, texts::kReasonUser);

  std::string panic = "duress";
  // Opened with the vault's own options, as the window would; the panic password fails and also
  // destroys the keys, so afterwards the real password fails too.
  kx_open_options options = OpenOptionsFor(*window_->Model().FindVault(id));
  kx_vault* vault = nullptr;
  EXPECT_NE(kx_vault_open(path.c_str(), panic.data(), panic.size(), &options, &vault), 0);
  EXPECT_NE(TryPassword(path, kPassword), 0);
}

TEST_F(VaultActionsWindowTest, BindingThroughTheTpmUnlocksWithTheDeviceAfterALock) {
  std::string why;
  auto swtpm = kxwin::testing::Swtpm::start(why);
  // Without a software TPM the test is skipped; ScopedEnv points TPM2TOOLS_TCTI at it for the rest
  // of the test.
  if (!swtpm) GTEST_SKIP() << why;
  kxwin::testing::ScopedEnv tcti("TPM2TOOLS_TCTI", swtpm->tcti().c_str());
  kx_keystore keystore{};
  // 1 means the keystore was filled in; the window is then rebuilt because it asks the TPM when it
  // starts.
  ASSERT_EQ(kxwin_tpm_keystore(&keystore), 1);
  host_.keystore = &keystore;
  window_.reset();
  window_ = NewWindow();  // the TPM is asked at start

  const std::string id = OpenVault("a.vault");
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_TRUE(Find<QPushButton>("BindDeviceButton")->isEnabled());
    QTest::mouseClick(Find<QPushButton>("BindDeviceButton"), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
  });
  Click("VaultInfoButton");
  EXPECT_EQ(Status(), texts::kBound);
  window_->Model().LockVault(id, texts::kReasonUser);
  window_->RefreshDetails();
  // After locking, the details offer device unlock, and unlocking with the device returns 0.
  EXPECT_TRUE(Shown("DeviceUnlockButton"));
  ASSERT_EQ(window_->Model().UnlockWithDevice(id), 0) << window_->Model().lastError;
}

TEST_F(VaultActionsWindowTest, AFailedDeviceKeyWriteIsReported) {
  host_.keystore = MaskKeystore();
  window_.reset();
  window_ = NewWindow();
  const std::string id = OpenVault("a.vault");
  // A folder is created where the device key file should go, so writing the key fails and the
  // status line reports it.
  std::filesystem::create_directories(window_->Model().DeviceKeyPath(*window_->Model().FindVault(id)) + "/x");
  Trigger("BindDeviceMenuItem");
  EXPECT_EQ(Status().rfind("绑定失败：", 0), 0u) << Status();
}

TEST_F(VaultActionsWindowTest, DestroyedKeysOpenNothing) {
  const std::string id = OpenVault("a.vault");
  const std::string path = window_->Model().FindVault(id)->path;
  WhenDialogOpens([&](QDialog* d) {
    // Registered inside the first callback so it answers the confirmation that the destroy command
    // opens.
    WhenDialogOpens([](QDialog* confirm) {
      EXPECT_EQ(confirm->objectName(), "ConfirmDialog");
      ClickButton(confirm, "确定");
    });
    ClickButton(d, texts::kDestroyKeysCommand);
  });
  Click("VaultInfoButton");
  EXPECT_EQ(Status(), texts::kKeysDestroyed);
  // Destroying the keys closes the session, shows the locked panel, and the password no longer
  // opens the file.
  EXPECT_EQ(OpenSession(window_->Model(), id), nullptr);
  EXPECT_TRUE(Shown("LockedPanel"));
  EXPECT_NE(TryPassword(path, kPassword), 0);
}

TEST_F(VaultActionsWindowTest, ShreddingRemovesTheFileAndItsEntry) {
  const std::string id = OpenVault("a.vault");
  const std::string path = window_->Model().FindVault(id)->path;
  bool progressStayed = false;
  WhenDialogOpens([&](QDialog* confirm) {
    ClickButton(confirm, "确定");
    // Runs once the overwriting has begun: Escape does not take its progress away.
    QTimer::singleShot(0, [&] {
      auto* progress = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(progress, nullptr);
      EXPECT_EQ(progress->objectName(), "ShredProgressDialog");
      QTest::keyClick(progress, Qt::Key_Escape);
      progressStayed = progress->isVisible();
    });
  });
  Trigger("ShredMenuItem");
  EXPECT_TRUE(progressStayed);
  EXPECT_EQ(Status(), texts::kShredded);
  // After shredding, the file, its entry, its list row and the selection are all gone, and the
  // empty-selection panel is shown.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(window_->Model().vaults.empty());
  EXPECT_EQ(Find<QListWidget>("VaultList")->count(), 0);
  EXPECT_TRUE(window_->SelectedVaultId().empty());
  EXPECT_TRUE(Shown("NoSelectionPanel"));
}

}  // namespace
}  // namespace CorbalantApp::testing
