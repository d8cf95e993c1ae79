// The details pane of the selected vault and the enabling of the menu commands.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include "kx.h"
#include "logic/command_states.h"
#include "logic/details_texts.h"
#include "logic/drive_letters.h"
#include "logic/texts.h"
#include "logic/vault_usage.h"
#include "platform/mount_points.h"
#include "ui/elided_label.h"
#include "ui/main_window.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

// A label whose text may be empty takes no room then.
void ShowText(QLabel* label, const std::string& text) {
  label->setText(ToQString(text));
  label->setVisible(!text.empty());
}

}  // namespace

// Menu items are looked up by object name; a name with no such child gives null.
QAction* MainWindow::Command(const char* name) const { return findChild<QAction*>(QString::fromUtf8(name)); }

bool MainWindow::TpmAvailable() { return model.tpmAvailable; }

// Shows one of three panels: no selection, open (the vault has a session) or locked. It then
// brings the menu commands into line.
void MainWindow::RefreshDetails() {
  const VaultEntry* entry = model.FindVault(selectedVaultId);
  if (entry == nullptr) {
    VaultTitleText->setText(ToQString(texts::kAppTitle));
    NoSelectionPanel->setVisible(true);
    LockedPanel->setVisible(false);
    UnlockedPanel->setVisible(false);
  } else {
    VaultTitleText->setText(ToQString(entry->name));
    NoSelectionPanel->setVisible(false);
    const auto session = model.sessions.find(entry->id);
    if (session != model.sessions.end()) {
      ShowOpenDetails(*entry, *session->second);
    } else {
      ShowLockedDetails(*entry);
    }
  }
  UpdateCommandStates();
}

void MainWindow::ShowOpenDetails(const VaultEntry& entry, const VaultSession& session) {
  LockedPanel->setVisible(false);
  UnlockedPanel->setVisible(true);
  const bool mounted = session.mount != nullptr;
  // The note about the missing WinFsp shows only while it matters: it is not installed and the
  // vault is not mounted.
  WinFspMissingText->setVisible(!winFspInstalled && !mounted);

  // The browser goes back to the root only when a different vault becomes the one shown; redrawing
  // the same vault keeps its folder.
  if (browserVaultId != selectedVaultId) {
    browserVaultId = selectedVaultId;
    browserFolder = std::string(1, '/');  // the root; a plain "/" assignment trips a GCC 12 -Wrestrict false alarm
    RefreshBrowser();
  }

  // A drive letter stands for a mount folder: the user is shown the folder.
  MountStateText->setText(
      ToQString(CorbalantApp::MountStateText(mounted, MountFolderOf(RuntimeDir(), session.mountPoint))));
  // Only a mounted vault's state reads in the colour of success; the style sheet reads the
  // property when the label is polished again.
  MountStateText->setProperty("mounted", mounted);
  // Polishing again makes the style sheet read the new value of the mounted property.
  MountStateText->style()->polish(MountStateText);
  MountButton->setText(ToQString(MountCommandText(mounted)));
  // Unmounting stays possible even when mounting is unavailable.
  MountButton->setEnabled(mounted || host.MountAvailable());
  OpenDriveButton->setEnabled(mounted);
  DriveCombo->setEnabled(!mounted);
  // findText gives -1 for a drive not in the list, and the combo then keeps its current choice.
  if (const int drive = DriveCombo->findText(ToQString(entry.drive)); drive >= 0) DriveCombo->setCurrentIndex(drive);

  const VaultUsage usage = ReadVaultUsage(session.fs);
  // When the volume cannot be read, the bar and the usage text keep whatever they showed before.
  if (usage.volumeRead) {
    UsageBar->setValue(UsagePermille(usage.totalBytes, usage.freeBytes));
    UsageText->setText(ToQString(CorbalantApp::UsageText(usage.totalBytes, usage.freeBytes, usage.allocatedBytes)));
  }
  ExportProtectionToggle->setChecked(entry.exportProtection);
  // The denial count is shown whether or not the volume was read.
  DenialsText->setText(ToQString(CorbalantApp::DenialsText(usage.denials)));
}

void MainWindow::ShowLockedDetails(const VaultEntry& entry) {
  LockedPanel->setVisible(true);
  UnlockedPanel->setVisible(false);
  VaultPathText->setText(
      ToQString(CorbalantApp::VaultPathText(entry.path, entry.hasDisguise ? std::optional<uint8_t>(entry.disguise) : std::nullopt)));

  uint32_t failed = 0;
  uint64_t until = 0;
  // A nonzero return means the lockout could not be read; LockoutText then gets readOk false with
  // both counts still zero, and an empty text hides the label.
  const bool readOk = kx_vault_lockout(entry.path.c_str(), &failed, &until) == 0;
  ShowText(LockoutText, CorbalantApp::LockoutText(readOk, failed, until, clock.NowUnix()));

  // Device unlock is offered only for a vault bound to this device, and only while a TPM is
  // available.
  DeviceUnlockButton->setVisible(model.IsDeviceBound(entry.id) && TpmAvailable());
}

// Each flag includes the one before it; for example, mounted is false unless open. That guard
// keeps the session from being dereferenced when no session was found.
void MainWindow::UpdateCommandStates() {
  const VaultEntry* entry = model.FindVault(selectedVaultId);
  const auto session = model.sessions.find(selectedVaultId);
  CommandStateInputs in;
  in.listNotEmpty = !model.vaults.empty();
  in.selected = entry != nullptr;
  in.open = in.selected && session != model.sessions.end();
  in.mounted = in.open && session->second->mount != nullptr;
  // in.selected guards the entry pointer against null.
  in.exportProtection = in.selected && entry->exportProtection;
  in.fuseInstalled = in.open && host.MountAvailable();
  in.tpmAvailable = in.open && TpmAvailable();
  in.selectedFileRows = static_cast<int>(FileList->selectedItems().size());

  const CommandStates states = ComputeCommandStates(in);
  // Command returns null for an unknown name, so each name in states.commands has to be a menu
  // item of this window.
  for (const CommandState& command : states.commands) Command(command.name.c_str())->setEnabled(command.enabled);
  Command("MountMenuItem")->setText(ToQString(states.mountText));
  Command("ExportProtectionMenuItem")->setChecked(states.exportProtectionChecked);
  // Importing a folder is enabled exactly when importing files is, whatever the computed list
  // says.
  Command("ImportFolderMenuItem")->setEnabled(Command("ImportMenuItem")->isEnabled());
}

void MainWindow::DetectWinFsp() {
  // The result is kept in winFspInstalled, which ShowOpenDetails reads for its note.
  winFspInstalled = host.MountAvailable();
  ShowText(WinFspStatusText, winFspInstalled ? texts::kFuseInstalled : "");
  WinFspHintPanel->setVisible(!winFspInstalled);
}

void MainWindow::OnRecheckWinFspClick() {
  DetectWinFsp();
  SetStatus(winFspInstalled ? texts::kFuseDetected : texts::kFuseStillMissing);
  // A redraw so that the note and the mount button follow the new detection.
  RefreshDetails();
}

}  // namespace CorbalantApp
