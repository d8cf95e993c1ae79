// The main window driven through its controls' names: the panels for each state of the
// selection, the lockout countdown, the quiet refresh of the list, a container from the command
// line and the FUSE notice.
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "logic/state_files.h"
#include "logic/texts.h"
#include "platform/mount_points.h"
#include "window/window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class MainWindowTest : public WindowTest {
 protected:
  void SetUp() override { SkipAssociationOffer(); }

  bool Enabled(const char* command) {
    QAction* action = Find<QAction>(command);
    return action != nullptr && action->isEnabled();
  }

  // A 64 MiB container, so the usage reads as a real one does.
  std::string AddRoomyContainer(const std::string& fileName) {
    kx_create_params params = LightParams();
    params.size_bytes = 64u << 20;
    std::string password = kPassword;
    kx_vault* vault = nullptr;
    EXPECT_EQ(kx_vault_create(Temp(fileName).c_str(), password.data(), password.size(), &params, &vault), 0)
        << kx_last_error_message();
    kx_vault_close(vault);
    window_->Model().AddExistingVault(Temp(fileName));
    return window_->Model().vaults.back().id;
  }

  // Wrong passwords until the container is locked out.
  void FailUnlock(const std::string& path, int times) {
    for (int i = 0; i < times; ++i) {
      std::string wrong = "wrong";
      kx_vault* vault = nullptr;
      EXPECT_NE(kx_vault_open(path.c_str(), wrong.data(), wrong.size(), nullptr, &vault), 0);
    }
  }
};

TEST_F(MainWindowTest, SelectingAVaultSwitchesThePanels) {
  window_ = NewWindow();
  const std::string lockedId = AddContainer(window_->Model(), "家庭照片.vault");
  const std::string openId = AddRoomyContainer("工作.vault");
  Unlock(window_->Model(), openId);
  WriteVaultFile(window_->Model().sessions.at(openId)->fs, "/年度报告.txt", std::string(3 << 20, 'x'));
  window_->RefreshVaultList();
  window_->RefreshDetails();

  auto* list = Find<QListWidget>("VaultList");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text().toStdString(), "\U0001F512 家庭照片");
  EXPECT_EQ(list->item(1)->text().toStdString(), "\U0001F513 工作");

  // Nothing selected: the welcome panel, and of the vault commands only "lock all".
  EXPECT_EQ(TextOf("VaultTitleText"), "Lumetrax");
  EXPECT_TRUE(Shown("NoSelectionPanel"));
  EXPECT_FALSE(Shown("LockedPanel"));
  EXPECT_FALSE(Shown("UnlockedPanel"));
  EXPECT_TRUE(Enabled("LockAllMenuItem"));
  for (const char* command : {"RemoveVaultMenuItem", "UnlockMenuItem", "LockMenuItem", "ShredMenuItem",
                              "MountMenuItem", "ImportMenuItem"}) {
    EXPECT_FALSE(Enabled(command)) << command;
  }
  Screenshot(window_.get(), "main-no-selection");

  SelectRow(0);
  EXPECT_EQ(window_->SelectedVaultId(), lockedId);
  EXPECT_EQ(TextOf("VaultTitleText"), "家庭照片");
  EXPECT_FALSE(Shown("NoSelectionPanel"));
  EXPECT_TRUE(Shown("LockedPanel"));
  EXPECT_FALSE(Shown("UnlockedPanel"));
  EXPECT_EQ(TextOf("VaultPathText"), Temp("家庭照片.vault"));
  EXPECT_FALSE(Shown("LockoutText"));
  EXPECT_FALSE(Shown("DeviceUnlockButton"));
  EXPECT_TRUE(Enabled("UnlockMenuItem"));
  EXPECT_TRUE(Enabled("ShredMenuItem"));
  EXPECT_FALSE(Enabled("LockMenuItem"));
  Screenshot(window_.get(), "main-locked");

  SelectRow(1);
  EXPECT_EQ(window_->SelectedVaultId(), openId);
  EXPECT_EQ(TextOf("VaultTitleText"), "工作");
  EXPECT_FALSE(Shown("LockedPanel"));
  EXPECT_TRUE(Shown("UnlockedPanel"));
  EXPECT_EQ(TextOf("MountStateText"), "未挂载");
  EXPECT_TRUE(Shown("WinFspMissingText"));
  EXPECT_FALSE(Find<QPushButton>("MountButton")->isEnabled());
  EXPECT_EQ(TextOf("UsageText").rfind("已用 3 MiB / 6", 0), 0u) << TextOf("UsageText");
  EXPECT_EQ(TextOf("DenialsText"), "已拒绝 0 次读取。已授权打开文件的应用仍可自行另存副本。");
  EXPECT_TRUE(Enabled("LockMenuItem"));
  EXPECT_FALSE(Enabled("UnlockMenuItem"));
  EXPECT_FALSE(Enabled("MountMenuItem"));
  EXPECT_FALSE(Enabled("ExportMenuItem"));
  Screenshot(window_.get(), "main-unlocked");

  // FUSE appears: the mount commands follow at the next refresh; the notice waits for a re-check.
  host_.mountAvailable = true;
  window_->RefreshDetails();
  EXPECT_TRUE(Find<QPushButton>("MountButton")->isEnabled());
  EXPECT_TRUE(Enabled("MountMenuItem"));
  EXPECT_TRUE(Shown("WinFspMissingText"));
}

TEST_F(MainWindowTest, MountedVaultShowsItsMountFolder) {
  host_.mountAvailable = true;
  window_ = NewWindow();
  const std::string id = AddRoomyContainer("mounted.vault");
  Unlock(window_->Model(), id);
  window_->RefreshVaultList();
  SelectRow(0);
  EXPECT_EQ(TextOf("MountStateText"), "已挂载到 " + RuntimeDir() + "/lumetrax/V");
  EXPECT_EQ(Find<QPushButton>("MountButton")->text().toStdString(), "卸载文件夹");
  EXPECT_TRUE(Find<QPushButton>("OpenDriveButton")->isEnabled());
  EXPECT_FALSE(Shown("WinFspMissingText"));
  EXPECT_TRUE(Enabled("OpenDriveMenuItem"));
  EXPECT_EQ(Find<QAction>("MountMenuItem")->text().toStdString(), "卸载文件夹");
  Screenshot(window_.get(), "main-mounted");
}

TEST_F(MainWindowTest, LockedOutVaultCountsDown) {
  window_ = NewWindow();
  AddContainer(window_->Model(), "locked.vault");
  // The fifth wrong password locks the container for five seconds.
  FailUnlock(Temp("locked.vault"), 5);
  uint32_t failed = 0;
  uint64_t until = 0;
  ASSERT_EQ(kx_vault_lockout(Temp("locked.vault").c_str(), &failed, &until), 0);
  ASSERT_EQ(failed, 5u);

  clock_.now = static_cast<int64_t>(until) - 5;
  window_->RefreshVaultList();
  SelectRow(0);
  EXPECT_TRUE(Shown("LockoutText"));
  EXPECT_EQ(TextOf("LockoutText"), "密码错误 5 次，已锁定，5 秒后可重试");
  Screenshot(window_.get(), "main-locked-out");

  clock_.now += 2;
  window_->RefreshDetails();
  EXPECT_EQ(TextOf("LockoutText"), "密码错误 5 次，已锁定，3 秒后可重试");
  clock_.now += 3;
  window_->RefreshDetails();
  EXPECT_EQ(TextOf("LockoutText"), "已连续错误 5 次");
}

TEST_F(MainWindowTest, DeviceUnlockOnlyForABoundVaultWithATpm) {
  window_ = NewWindow();
  const std::string id = AddContainer(window_->Model(), "bound.vault");
  window_->RefreshVaultList();
  SelectRow(0);
  EXPECT_FALSE(Shown("DeviceUnlockButton"));

  ASSERT_TRUE(WriteFileBytes(window_->Model().DeviceKeyPath(*window_->Model().FindVault(id)), std::string("blob")));
  window_->RefreshDetails();
  EXPECT_FALSE(Shown("DeviceUnlockButton")) << "no TPM";

  // A TPM is asked for at start and when the user acts with the device key, not at every refresh:
  // one that appears later shows at the next start.
  host_.keystore = MaskKeystore();
  for (int refresh = 0; refresh < 5; ++refresh) window_->RefreshDetails();
  EXPECT_FALSE(Shown("DeviceUnlockButton"));
  EXPECT_EQ(host_.tpmProbes, 1);
  window_.reset();
  window_ = NewWindow();
  SelectRow(0);
  EXPECT_TRUE(Shown("DeviceUnlockButton"));

  // The user's device unlock asks again, and its answer holds from then on.
  host_.keystore = nullptr;
  const int probes = host_.tpmProbes;
  QTest::mouseClick(Find<QPushButton>("DeviceUnlockButton"), Qt::LeftButton);
  EXPECT_EQ(host_.tpmProbes, probes + 1);
  EXPECT_EQ(TextOf("StatusText"), "设备解锁失败：这台电脑没有可用的 TPM");
  EXPECT_FALSE(Shown("DeviceUnlockButton"));
}

TEST_F(MainWindowTest, ARefreshThatChangesNothingLeavesTheListAlone) {
  window_ = NewWindow();
  AddContainer(window_->Model(), "a.vault");
  AddContainer(window_->Model(), "b.vault");
  window_->RefreshVaultList();
  SelectRow(1);
  auto* list = Find<QListWidget>("VaultList");
  QListWidgetItem* before = list->item(1);
  window_->RefreshVaultList();
  window_->RefreshDetails();
  EXPECT_EQ(list->item(1), before);
  EXPECT_EQ(list->currentRow(), 1);

  // A line that changes rebuilds the list and keeps the selection.
  Unlock(window_->Model(), window_->SelectedVaultId());
  const std::string selected = window_->SelectedVaultId();
  window_->RefreshVaultList();
  EXPECT_EQ(window_->SelectedVaultId(), selected);
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(list->item(1)->text().toStdString(), "\U0001F513 b");
}

// Two entries of a copied list with one id: each shows itself, and removing one leaves the other.
TEST_F(MainWindowTest, EntriesThatSharedAnIdAreTwoEntries) {
  const std::string id = "{00000000-0000-4000-8000-000000000001}";
  for (const char* file : {"Work.vault", "Copy.vault"}) ASSERT_TRUE(WriteFileBytes(Temp(file), std::string("v")));
  ASSERT_TRUE(WriteFileBytes(DataFile("vaults.json"),
                             R"([{"id":")" + id + R"(","name":"工作","path":")" + Temp("Work.vault") + R"("},)" +
                                 R"({"id":")" + id + R"(","name":"副本","path":")" + Temp("Copy.vault") + R"("}])"));
  window_ = NewWindow();
  const std::string renumbered =
      std::string(texts::kListedEntryPrefix) + "副本" + texts::kListedEntryMiddle + texts::kListedIdRepeated;
  EXPECT_EQ(TextOf("StatusText").rfind(renumbered, 0), 0u) << TextOf("StatusText");
  SelectRow(1);
  Screenshot(window_.get(), "main-list-id-repeated");
  EXPECT_EQ(TextOf("VaultTitleText"), "副本");
  EXPECT_EQ(TextOf("VaultPathText"), Temp("Copy.vault"));
  Find<QAction>("RemoveVaultMenuItem")->trigger();
  ASSERT_EQ(window_->Model().vaults.size(), 1u);
  EXPECT_EQ(window_->Model().vaults[0].name, "工作");
  EXPECT_EQ(Find<QListWidget>("VaultList")->count(), 1);
}

TEST_F(MainWindowTest, OpenVaultFileAddsOnceAndSelects) {
  window_ = NewWindow();
  const std::string path = Temp("missing/Work.VAULT");
  window_->OpenVaultFile(path);
  window_->OpenVaultFile(path);
  ASSERT_EQ(window_->Model().vaults.size(), 1u);
  EXPECT_EQ(window_->SelectedVaultId(), window_->Model().vaults[0].id);
  EXPECT_EQ(TextOf("VaultTitleText"), "Work");
  EXPECT_TRUE(Shown("LockedPanel"));
  EXPECT_EQ(Find<QListWidget>("VaultList")->currentRow(), 0);
}

// The refusal follows what the start said, and a later add that succeeds takes it out again, though
// the line shows the name otherwise than it was given.
TEST_F(MainWindowTest, OpenVaultFileRefusesAPathThatIsNotUtf8) {
  window_ = NewWindow();
  window_->OpenVaultFile(Temp("caf\xE9.vault"));
  EXPECT_TRUE(window_->Model().vaults.empty());
  EXPECT_EQ(TextOf("StatusText"), std::string(texts::kCaptureGuardUnavailable) + " " + texts::kPathNotUtf8 +
                                      Temp("caf\uFFFD.vault"));  // shown as the window can
  window_->OpenVaultFile(Temp("café.vault"));
  EXPECT_EQ(window_->Model().vaults.size(), 1u);
  EXPECT_EQ(TextOf("StatusText"), texts::kCaptureGuardUnavailable);

  // Once the user has acted, the refusal stands alone, and goes with the next add that succeeds.
  window_->OpenVaultFile(Temp("caf\xE9.vault"));
  EXPECT_EQ(TextOf("StatusText"), texts::kPathNotUtf8 + Temp("caf\uFFFD.vault"));
  window_->showFilePicker = [&](QFileDialog&) { return QString::fromStdString(Temp("other.vault")); };
  QTest::mouseClick(Find<QPushButton>("AddVaultButton"), Qt::LeftButton);
  EXPECT_EQ(window_->Model().vaults.size(), 2u);
  EXPECT_EQ(TextOf("StatusText"), "");
}

// Said at start, next to what the window says itself; a failed save after the action that made it.
TEST_F(MainWindowTest, UnreadableListAndFailedSaveAreSaidInTheStatusLine) {
  ASSERT_TRUE(WriteFileBytes(DataFile("vaults.json"), std::string("[{\"id\":")));
  window_ = NewWindow();
  const std::string setAside = std::string("vaults.json") + texts::kCannotRead + texts::kUnparsable +
                               texts::kSetAsideAs + DataFile("vaults.json.unreadable-1");
  EXPECT_NE(TextOf("StatusText").find(setAside), std::string::npos) << TextOf("StatusText");
  Screenshot(window_.get(), "main_window_list_set_aside");
  // Longer than the window: it wraps onto lines that are all shown, not cut at the edge.
  const auto* status = Find<QLabel>("StatusText");
  EXPECT_TRUE(status->wordWrap());
  EXPECT_GE(status->height(), status->heightForWidth(status->width()));

  // As from the command line: the failed save comes after what the start said.
  const std::string started = TextOf("StatusText");
  ASSERT_TRUE(std::filesystem::create_directory(DataFile("vaults.json")));
  window_->OpenVaultFile(Temp("a.vault"));
  Wait(10);
  EXPECT_EQ(TextOf("StatusText"), started + " " + texts::kVaultsSaveFailedPrefix + "Is a directory" +
                                      texts::kVaultsSaveFailedSuffix);
  EXPECT_EQ(window_->Model().vaults.size(), 1u);
}

TEST_F(MainWindowTest, FuseNoticeAndRecheck) {
  window_ = NewWindow();
  EXPECT_TRUE(Shown("WinFspHintPanel"));
  EXPECT_FALSE(Shown("WinFspStatusText"));

  QTest::mouseClick(Find<QPushButton>("RecheckWinFspButton"), Qt::LeftButton);
  EXPECT_EQ(TextOf("StatusText"), "仍未检测到 FUSE。安装完成后请重启本应用再试。");

  host_.mountAvailable = true;
  QTest::mouseClick(Find<QPushButton>("RecheckWinFspButton"), Qt::LeftButton);
  EXPECT_EQ(TextOf("StatusText"), "已检测到 FUSE，解锁后会挂载为文件夹。");
  EXPECT_FALSE(Shown("WinFspHintPanel"));
  EXPECT_EQ(TextOf("WinFspStatusText"), "FUSE 已安装，解锁后会挂载为文件夹。");
}

TEST_F(MainWindowTest, StartUpStateOfTheWindow) {
  window_ = NewWindow();
  // This desktop cannot keep the window out of captures, and the window says so.
  EXPECT_FALSE(window_->CaptureGuardActive());
  EXPECT_EQ(TextOf("StatusText"), texts::kCaptureGuardUnavailable);
  EXPECT_EQ(TextOf("AuditChainText"), "审计日志链完整");
  auto* drives = Find<QComboBox>("DriveCombo");
  auto* defaults = Find<QComboBox>("DefaultDriveCombo");
  ASSERT_GT(drives->count(), 0);
  EXPECT_EQ(drives->count(), defaults->count());
  EXPECT_EQ(drives->currentIndex(), 0);
  EXPECT_EQ(drives->findText("C:"), -1);
}

}  // namespace
}  // namespace CorbalantApp::testing
