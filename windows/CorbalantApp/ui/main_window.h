// The application's only window: the vault list on the left, the selected vault's details on the
// right, the status line at the bottom. It owns the state object and the automatic locks, shows
// state and forwards events; the rules it applies live in the logic library.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logic/app_model.h"
#include "logic/browser/copy_job.h"
#include "logic/browser/private_temp_folder.h"
#include "logic/browser/vault_browser.h"
#include "logic/desktop.h"
#include "logic/dialogs.h"
#include "logic/texts.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace CorbalantApp {

class AutoLock;
class CreateVaultDialog;
class ElidedLabel;
class LogindListener;
class PasswordFormDialog;
class RecoveryPhraseDialog;
class VaultSummaryDialog;
class QtTimer;

class ContentDialog;

class MainWindow final : public QMainWindow, public Dialogs {
  Q_OBJECT

 public:
  // Builds the state, the window and its controls, sizes it to the screen, starts the timer,
  // shows the vault list and, when due, makes the one-time ".vault" association offer.
  MainWindow(HostServices& host, const Clock& clock, QWidget* parent = nullptr);
  ~MainWindow() override;

  void SetStatus(const std::string& text);
  // Actions whose failure stays in the status line until they succeed.
  enum class StatusAction { None, Mount, AddVault, OpenCopy };
  // The failure of the action in the status line, after lead when there is one (empty text: only
  // the lead); the action's next success takes the failure out again, leaving whatever else the
  // line says.
  void SetFailureStatus(StatusAction action, const std::string& text, const std::string& lead = {});
  void ClearFailureOf(StatusAction action);
  // Shows the model's pending notices in the status line, after its text or in its place.
  void ShowNotices(bool afterShownText);
  // Rebuilds the list only when a line changed, so the 10-second refresh never makes it flicker.
  void RefreshVaultList();
  void RefreshDetails();
  void UpdateCommandStates();
  void DetectWinFsp();
  // Adds the container (from the command line) unless listed, selects it, focuses the password.
  void OpenVaultFile(const std::string& path);
  // What the 10-second timer does: the idle rule, then the refresh of the list, the details and the
  // shown folder.
  void OnTimerTick();

  // The window's modal dialogs, one at a time; the timer keeps running while they are open. A
  // request while another dialog is open is refused: false, nothing, or the empty name.
  bool ConfirmAsync(const std::string& title, const std::string& text) override;
  void ShowMessageAsync(const std::string& title, const std::string& text) override;
  std::string PromptTextAsync(const std::string& title, const std::string& initial) override;

  // The desktop's pickers and default programs; tests put in their own.
  void SetDesktop(Desktop& replacement) { desktop = &replacement; }
  // Shows a file picker and returns the chosen path, empty when cancelled. Modal by default;
  // tests answer the picker without showing it.
  std::function<QString(QFileDialog& picker)> showFilePicker;

  AppModel& Model() { return model; }
  const std::string& SelectedVaultId() const { return selectedVaultId; }
  // Whether the window is kept out of screen captures; this desktop cannot do it.
  bool CaptureGuardActive() const { return captureGuardActive; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitStatusLine();
  void InitializeComponent();
  void BuildMenus();
  QWidget* BuildVaultListPane();
  QWidget* BuildDetailsPane();
  QWidget* BuildLockedPanel();
  QWidget* BuildUnlockedPanel();
  QWidget* BuildBrowser();
  QWidget* BuildFuseHint();
  void BuildDialogs();

  void PlaceOnScreen();
  void OfferFreeDriveLetters();
  void PromptFileAssociationAsync();
  void OnVaultSelectionChanged();
  void OnRecheckWinFspClick();
  void OnNameDialogPrimaryClick();
  void ShowLockedDetails(const VaultEntry& entry);
  void ShowOpenDetails(const VaultEntry& entry, const VaultSession& session);
  // Runs a modal dialog unless another one is open; false when refused or not accepted.
  bool RunModal(QDialog* dialog);
  QAction* Command(const char* name) const;
  // A TPM answers the host now.
  bool TpmAvailable();

  // Settings (settings_dialog.cpp).
  void BuildSettingsDialog();
  void ShowSettingsDialogAsync();
  void OnIdleMinutesChanged();
  void OnSettingToggled();
  void OnDefaultDriveChanged();
  bool SettingChangedByUser() const;
  // Applies the capture-guard setting to the window and says under its switch when it cannot.
  void ApplyCaptureGuard();
  void ShowCaptureGuardNote();
  void ShowAboutAsync();
  // Audit viewer (audit_dialog.cpp).
  void BuildAuditDialog();
  void LoadAuditList();
  void ShowAuditDialogAsync();
  // The menu and the commands of no feature of their own, help and about (main_window_commands.cpp).
  void WireCommands();
  void Quit();
  void RemoveSelectedVault();
  void LockSelected();
  void LockAllFromMenu();
  void OnRefreshClick();
  void OnUnlockMenuClick();
  void OnExportProtectionMenuClick();
  // Unlock, mount and drive controls (main_window_unlock.cpp).
  void WireUnlockControls();
  void Unlock();
  void ToggleUnlockMode();
  void OnDeviceUnlockClick();
  // The status line after a successful unlock or creation: why the vault did not mount by itself,
  // if it did not, after prefix.
  std::string AutoMountLine(const char* prefix = texts::kAutoMountFailedPrefix) const;
  void ToggleMount();
  // The user picked a mount folder for the open vault: it is the vault's from now on.
  void OnDriveChosen();
  void OpenDrive();
  // Opens the address in the browser; a failure is said in the status line.
  void OpenWebPage(const std::string& url);
  void OnExportProtectionToggled();
  // The in-vault browser (main_window_browser.cpp) and its commands (main_window_files.cpp).
  void WireBrowser();
  // The file system of the selected vault; null when it is not open.
  kx_fs* OpenVaultFs() const;
  void RefreshBrowser();
  // Lists the shown folder into the rows; a failure is said in the browser's message line.
  void ListBrowserFolder();
  // The 10-second refresh of the shown folder: listed again only when the vault changed since the
  // last listing (a file copied in through the mount), keeping the rows the user selected and the
  // place in the list.
  void RefreshBrowserIfChanged();
  void GoUpFolder();
  // The browser's message line; hidden while empty.
  void SetBrowserMessage(const std::string& text);
  std::vector<std::string> SelectedItemNames() const;
  void OnFileSelectionChanged();
  std::string PathOf(const std::string& name) const;
  void OpenSelectedItemAsync();
  void OpenItemAsync(const std::string& name, bool isDir);
  void ShowImagePreview(const std::string& name, const std::string& bytes);
  void OpenCopyWithDefaultProgram(const std::string& name);
  void ImportFilesAsync();
  void ImportFolderAsync();
  void ImportHostPaths(const std::string& vaultId, const std::vector<std::string>& hostPaths);
  void ExportSelectedAsync();
  void NewFolderAsync();
  void RenameSelectedAsync();
  void DeleteSelectedAsync();
  void ShowPropertiesAsync();
  // Runs a copy of about totalBytes on the vault's file system; a long one on a worker thread
  // behind a progress dialog, so the window keeps answering.
  CorbalantApp::CopyResult RunCopy(const std::string& vaultId, const char* label, uint64_t totalBytes,
              const std::function<int(kx_fs* fs, const CorbalantApp::CopyProgress& progress)>& copy);
  // Before a vault's session ends: its copy stops, its temporary copies go.
  void OnVaultLocking(const std::string& id);
  // New vaults and the key actions of a vault (main_window_vault_actions.cpp).
  void BuildVaultActionDialogs();
  void ShowCreateDialogAsync();
  void PickVaultLocationAsync();
  void OnCreateDialogPrimaryClick();
  void AddExistingVaultAsync();
  void ShowVaultInfoAsync();
  void OnVaultActionClick(const std::string& tag);
  void RunPendingAction();
  void ShowChangePasswordDialogAsync();
  void OnChangePasswordPrimaryClick();
  void RegenerateRecoveryCodeAsync();
  void ShowPanicPasswordDialogAsync();
  void OnPanicPasswordPrimaryClick();
  void BindDevice();
  void DestroyKeysAsync();
  void ShredContainerAsync();
  void ShowPasswordDialog(PasswordFormDialog* dialog);
  // The primary click of a password dialog: apply returns the message that keeps it open, or empty
  // when done, and the dialog closes with done in the status line.
  void SubmitPasswordDialog(PasswordFormDialog* dialog, const char* done,
                            const std::function<std::string(PasswordFormDialog&)>& apply);
  QString PickFile(QWidget* parent, const char* objectName, bool save, const char* filter, const QString& suggested);
  // Runs work on a worker thread and returns when it has finished; the window answers meanwhile.
  void RunInBackground(const std::function<void()>& work);
  int ShredWithProgress(const std::string& path, std::string& error);

  HostServices& host;
  const Clock& clock;
  AppModel model;
  std::string selectedVaultId;
  std::unique_ptr<QtTimer> timer;
  std::unique_ptr<AutoLock> autoLock;
  LogindListener* logind = nullptr;
  std::string browserFolder = "/";
  std::string browserVaultId;
  uint64_t browserListedChanges = 0;  // the shown vault's change count as its folder was last listed
  bool browserListFailed = false;     // the message line says the last listing failed
  std::string promptText;
  bool winFspInstalled = false;
  bool captureGuardActive = false;
  uint64_t statusWrites = 0;  // counts the status line's texts, so a notice knows what came since
  uint64_t startNoticeWrite = 0;  // statusWrites once the start's notice was shown: while it stands, it stays
  StatusAction failedAction = StatusAction::None;  // whose failure the status line holds
  QString failureShown;  // that failure as the line shows it (bytes that are no UTF-8 read differently)
  bool dialogOpen = false;
  bool loadingSettings = false;
  std::vector<std::string> vaultLines;
  std::vector<std::string> offeredDrives;  // the drive letters free at start, as DriveCombo lists them

  // Named controls (object name = field name with a capital first letter).
  QLabel* StatusText = nullptr;
  QListWidget* VaultList = nullptr;
  ElidedLabel* VaultTitleText = nullptr;
  QWidget* NoSelectionPanel = nullptr;
  QWidget* LockedPanel = nullptr;
  QWidget* UnlockedPanel = nullptr;
  QLabel* VaultPathText = nullptr;
  QLabel* LockoutText = nullptr;
  QLineEdit* PasswordInput = nullptr;
  QWidget* RecoveryPanel = nullptr;
  QPushButton* DeviceUnlockButton = nullptr;
  QLabel* MountStateText = nullptr;
  QPushButton* MountButton = nullptr;
  QPushButton* OpenDriveButton = nullptr;
  QComboBox* DriveCombo = nullptr;
  QLabel* WinFspMissingText = nullptr;
  QProgressBar* UsageBar = nullptr;
  QLabel* UsageText = nullptr;
  QCheckBox* ExportProtectionToggle = nullptr;
  QLabel* DenialsText = nullptr;
  QLabel* WinFspStatusText = nullptr;
  QWidget* WinFspHintPanel = nullptr;
  QTreeWidget* FileList = nullptr;
  QDialog* SettingsDialog = nullptr;
  QComboBox* DefaultDriveCombo = nullptr;
  QLabel* AuditChainText = nullptr;
  QComboBox* IdleMinutesCombo = nullptr;
  QLabel* CaptureGuardNoteText = nullptr;
  QDialog* AuditDialog = nullptr;
  QTreeWidget* AuditList = nullptr;
  QLabel* AuditDialogChainText = nullptr;
  QDialog* NameDialog = nullptr;
  QLineEdit* NameInput = nullptr;
  QLabel* NameError = nullptr;
  QDialog* InfoDialog = nullptr;
  QLabel* InfoTitle = nullptr;
  QPlainTextEdit* InfoText = nullptr;
  QLabel* NameTitle = nullptr;
  QLineEdit* RecoveryInput = nullptr;
  QPushButton* UnlockModeButton = nullptr;
  QLabel* FolderPathText = nullptr;
  QLabel* BrowserMessage = nullptr;
  QPushButton* GoUpButton = nullptr;
  QPushButton* ExportButton = nullptr;
  QPushButton* DeleteButton = nullptr;
  QPushButton* RenameButton = nullptr;
  QPushButton* PropertiesButton = nullptr;
  ContentDialog* PreviewDialog = nullptr;  // made on first use, as is the next
  ContentDialog* PropertiesDialog = nullptr;

  std::unique_ptr<Desktop> qtDesktop;
  Desktop* desktop = nullptr;
  // Plaintext copies handed to the desktop's programs, one folder per open vault.
  std::map<std::string, std::unique_ptr<CorbalantApp::PrivateTempFolder>> openCopies;
  // The running long copy and its vault.
  CorbalantApp::CopyJob* copyJob = nullptr;
  std::string copyVaultId;
  CreateVaultDialog* CreateDialog = nullptr;
  VaultSummaryDialog* VaultInfoDialog = nullptr;
  PasswordFormDialog* ChangePasswordDialog = nullptr;
  PasswordFormDialog* PanicPasswordDialog = nullptr;
  RecoveryPhraseDialog* recoveryPhraseDialog = nullptr;
  std::string pendingAction;  // the tag of the action chosen in VaultInfoDialog, until it has closed
  // The existing file the user agreed in the picker to replace by the new vault; empty when none.
  std::string replaceConfirmed;
};

}  // namespace CorbalantApp
