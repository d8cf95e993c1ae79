// The controls that open and expose the selected vault: unlocking with a password, the recovery
// phrase or the device key, mounting its folder, opening it in the file manager, and its export
// protection.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "logic/auto_mount_text.h"
#include "logic/drive_letters.h"
#include "logic/texts.h"
#include "logic/unlock_status_text.h"
#include "logic/vault_unlock.h"
#include "platform/mount_points.h"
#include "ui/main_window.h"
#include "ui/password_bytes.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

void MainWindow::WireUnlockControls() {
  RecoveryInput = findChild<QLineEdit*>("RecoveryInput");
  UnlockModeButton = findChild<QPushButton*>("UnlockModeButton");
  const auto onClick = [this](const char* name, void (MainWindow::*handler)()) {
    connect(findChild<QPushButton*>(name), &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  };
  onClick("UnlockButton", &MainWindow::Unlock);
  onClick("UnlockModeButton", &MainWindow::ToggleUnlockMode);
  onClick("DeviceUnlockButton", &MainWindow::OnDeviceUnlockClick);
  onClick("MountButton", &MainWindow::ToggleMount);
  onClick("OpenDriveButton", &MainWindow::OpenDrive);
  for (QLineEdit* box : {PasswordInput, RecoveryInput}) {
    connect(box, &QLineEdit::returnPressed, this, [this] { Unlock(); });
  }
  connect(Command("MountMenuItem"), &QAction::triggered, this, [this] { ToggleMount(); });
  connect(Command("OpenDriveMenuItem"), &QAction::triggered, this, [this] { OpenDrive(); });
  connect(ExportProtectionToggle, &QCheckBox::toggled, this, [this] { OnExportProtectionToggled(); });
  // Only the user's choice: the refreshes that show the vault's letter must not change it.
  connect(DriveCombo, &QComboBox::activated, this, [this] { OnDriveChosen(); });
}

void MainWindow::Unlock() {
  if (selectedVaultId.empty()) return;
  const bool recoveryMode = !RecoveryPanel->isHidden();
  // Either box is emptied at once, so the secret stays on screen no longer than needed.
  std::vector<uint8_t> secret = TakePasswordBytes(recoveryMode ? RecoveryInput : PasswordInput);
  if (secret.empty()) {
    SetStatus(CorbalantApp::MissingSecretText(recoveryMode));
    return;
  }
  int status = 0;
  if (recoveryMode) {
    std::string phrase(secret.begin(), secret.end());
    kx_secure_zero(secret.data(), secret.size());
    status = UnlockWithRecoveryPhrase(model, selectedVaultId, phrase);
  } else {
    status = UnlockWithPassword(model, selectedVaultId, secret);
  }
  if (status == 0) {
    SetFailureStatus(StatusAction::Mount, AutoMountLine());
  } else {
    SetStatus(CorbalantApp::UnlockStatusText(status, model.lastError));
  }
  RefreshVaultList();
  RefreshDetails();
}

void MainWindow::ToggleUnlockMode() {
  const bool toRecovery = RecoveryPanel->isHidden();
  RecoveryPanel->setVisible(toRecovery);
  PasswordInput->setVisible(!toRecovery);
  UnlockModeButton->setText(ToQString(toRecovery ? CorbalantApp::texts::kUsePassword : texts::kUseRecoveryCode));
  SetStatus({});
  (toRecovery ? RecoveryInput : PasswordInput)->setFocus(Qt::OtherFocusReason);
}

void MainWindow::OnDeviceUnlockClick() {
  if (selectedVaultId.empty()) return;
  const int status = model.UnlockWithDevice(selectedVaultId);
  if (status == 0) {
    SetFailureStatus(StatusAction::Mount, AutoMountLine());
  } else {
    SetStatus(CorbalantApp::DeviceUnlockStatusText(status, model.lastError));
  }
  RefreshVaultList();
  RefreshDetails();
}

std::string MainWindow::AutoMountLine(const char* prefix) const {
  return AutoMountText(model, selectedVaultId, host.MountAvailable(), RuntimeDir(), offeredDrives, prefix);
}

void MainWindow::ToggleMount() {
  const auto found = model.sessions.find(selectedVaultId);
  if (found == model.sessions.end()) return;
  VaultSession& session = *found->second;
  if (session.mount != nullptr) {
    // Only the folder goes: the vault stays open and its browser keeps working.
    session.Unmount();
    ClearFailureOf(StatusAction::Mount);
  } else {
    if (DriveCombo->currentIndex() < 0) return;
    const std::string drive = ToUtf8(DriveCombo->currentText());
    if (model.MountVault(selectedVaultId, drive) != 0) {
      SetFailureStatus(StatusAction::Mount,
                       MountFailureText(model, drive, RuntimeDir(), offeredDrives, texts::kMountFailed));
    } else {
      ClearFailureOf(StatusAction::Mount);
    }
  }
  RefreshDetails();
}

void MainWindow::OnDriveChosen() {
  const VaultEntry* entry = model.FindVault(selectedVaultId);
  if (entry == nullptr || model.sessions.count(selectedVaultId) == 0 || DriveCombo->currentIndex() < 0) return;
  const std::string drive = ToUtf8(DriveCombo->currentText());
  if (drive == entry->drive) return;
  model.ChooseDrive(selectedVaultId, drive);
  // Why the vault did not mount at its former letter, and which one to choose, no longer holds.
  ClearFailureOf(StatusAction::Mount);
}

void MainWindow::OpenDrive() {
  const auto found = model.sessions.find(selectedVaultId);
  if (found == model.sessions.end() || found->second->mount == nullptr) return;
  desktop->OpenWithDefaultProgram(MountFolderOf(RuntimeDir(), found->second->mountPoint),
                                  [this](const std::string& failure) {
                                    if (!failure.empty()) SetStatus(texts::kOpenMountFolderFailed + failure);
                                  });
}

void MainWindow::OpenWebPage(const std::string& url) {
  desktop->OpenWithDefaultProgram(url, [this, url](const std::string& failure) {
    if (!failure.empty()) SetStatus(texts::kOpenPageFailedPrefix + url + texts::kNameSeparator + failure);
  });
}

void MainWindow::OnExportProtectionToggled() {
  VaultEntry* entry = model.FindVault(selectedVaultId);
  const auto found = model.sessions.find(selectedVaultId);
  if (entry == nullptr || found == model.sessions.end()) return;
  const bool on = ExportProtectionToggle->isChecked();
  // A refresh showing the stored value lands here too.
  if (on == entry->exportProtection) return;
  // Applies at once to the mounted folder and to this window's own reads.
  kx_policy_set_export_protection(found->second->vault, on);
  entry->exportProtection = on;
  model.SaveVaults();
  UpdateCommandStates();
}

}  // namespace CorbalantApp
