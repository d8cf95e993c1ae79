// The menu's wiring, and the commands that belong to no feature of their own: quit, remove from
// the list, lock, refresh, the unlock and export-protection menu items, help and about.
#include <QAction>
#include <QCheckBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "logic/about_text.h"
#include "logic/texts.h"
#include "ui/main_window.h"

namespace CorbalantApp {

void MainWindow::WireCommands() {
  const auto onCommand = [this](const char* name, void (MainWindow::*handler)()) {
    connect(Command(name), &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  };
  onCommand("QuitMenuItem", &MainWindow::Quit);
  onCommand("RemoveVaultMenuItem", &MainWindow::RemoveSelectedVault);
  onCommand("UnlockMenuItem", &MainWindow::OnUnlockMenuClick);
  onCommand("LockMenuItem", &MainWindow::LockSelected);
  onCommand("LockAllMenuItem", &MainWindow::LockAllFromMenu);
  onCommand("ExportProtectionMenuItem", &MainWindow::OnExportProtectionMenuClick);
  onCommand("RefreshMenuItem", &MainWindow::OnRefreshClick);
  onCommand("AuditLogMenuItem", &MainWindow::ShowAuditDialogAsync);
  onCommand("SettingsMenuItem", &MainWindow::ShowSettingsDialogAsync);
  onCommand("AboutMenuItem", &MainWindow::ShowAboutAsync);
  connect(findChild<QPushButton*>("LockButton"), &QPushButton::clicked, this, [this] { LockSelected(); });

  const std::pair<const char*, const char*> helpPages[] = {{"HelpMenuItem", texts::kHelpPath},
                                                           {"LimitsHelpMenuItem", texts::kLimitsHelpPath},
                                                           {"WinFspHelpMenuItem", texts::kFuseHelpPath},
                                                           {"FeedbackMenuItem", texts::kFeedbackPath}};
  for (const auto& [name, path] : helpPages) {
    connect(Command(name), &QAction::triggered, this, [this, page = WebSitePage(path)] { OpenWebPage(page); });
  }

  // The desktop's usual keys for these commands.
  Command("QuitMenuItem")->setShortcut(QKeySequence::Quit);
  Command("RefreshMenuItem")->setShortcut(QKeySequence::Refresh);
  Command("HelpMenuItem")->setShortcut(QKeySequence::HelpContents);
}

void MainWindow::Quit() {
  model.LockAll(texts::kReasonQuit);
  // The program ends with its last window; the state is taken down with the window.
  close();
}

void MainWindow::RemoveSelectedVault() {
  if (selectedVaultId.empty()) return;
  const std::string id = selectedVaultId;
  model.LockVault(id, texts::kReasonRemoved);
  std::erase_if(model.vaults, [&id](const VaultEntry& entry) { return entry.id == id; });
  model.SaveVaults();
  selectedVaultId.clear();
  OnRefreshClick();
}

void MainWindow::LockSelected() {
  model.LockVault(selectedVaultId, texts::kReasonUser);
  OnRefreshClick();
}

void MainWindow::LockAllFromMenu() {
  model.LockAll(texts::kReasonMenu);
  OnRefreshClick();
}

void MainWindow::OnRefreshClick() {
  RefreshVaultList();
  RefreshDetails();
}

void MainWindow::OnUnlockMenuClick() {
  if (LockedPanel->isHidden()) return;
  if (!RecoveryPanel->isHidden()) ToggleUnlockMode();
  PasswordInput->setFocus(Qt::OtherFocusReason);
}

void MainWindow::OnExportProtectionMenuClick() {
  const VaultEntry* entry = model.FindVault(selectedVaultId);
  if (entry != nullptr && model.sessions.count(selectedVaultId) != 0) {
    // The switch's own handler applies the change to the vault and the saved list.
    ExportProtectionToggle->setChecked(!entry->exportProtection);
  }
  // The menu item checks itself when clicked; its mark follows the vault, not the click.
  UpdateCommandStates();
}

void MainWindow::ShowAboutAsync() { ShowMessageAsync(texts::kAboutTitle, AboutText(captureGuardActive)); }

}  // namespace CorbalantApp
