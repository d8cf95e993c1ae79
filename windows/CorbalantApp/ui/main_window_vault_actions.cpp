// Creating and adding vaults, the vault information dialog and the key actions it starts. The
// rules live in the logic library; here they meet the dialogs, and slow work leaves the UI thread.
#include <QAction>
#include <QEventLoop>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>
#include <sys/stat.h>

#include "logic/browser/browser_messages.h"
#include "logic/create_vault_checks.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "logic/vault_actions.h"
#include "ui/create_vault_dialog.h"
#include "ui/file_picker.h"
#include "ui/main_window.h"
#include "ui/password_bytes.h"
#include "ui/password_form_dialog.h"
#include "ui/qt_strings.h"
#include "ui/recovery_phrase_dialog.h"
#include "ui/vault_info_dialog.h"
#include "ui/work_progress_dialog.h"

namespace CorbalantApp {

namespace {

// The progress dialog's range runs from 0 to this value, and shred progress is scaled onto it. For
// example, 3 MiB done of 12 MiB gives 250.
constexpr int kProgressSteps = 1000;

// Passed to kx_shred_file as its progress callback, with user pointing at the WorkProgressDialog
// on ShredWithProgress's stack. A total of 0 reports the full 1000, which also avoids dividing by
// zero. Otherwise done=512 and total=2048 give 512*1000/2048 = 250.
void ReportShredProgress(void* user, uint64_t done, uint64_t total) {
  auto* progress = static_cast<WorkProgressDialog*>(user);
  const int value = total == 0 ? kProgressSteps : static_cast<int>(done * kProgressSteps / total);
  // From the worker thread: the dialog is updated on its own thread, and not at all once it is gone.
  QMetaObject::invokeMethod(progress, [progress, value] { progress->setValue(value); }, Qt::QueuedConnection);
}

}  // namespace

// Creates each dialog once, parented to the window, and connects its buttons to the handlers
// below. Two name-to-handler tables then wire the window's buttons and menu commands. A button and
// a menu item with the same job share one member function, so each flow has a single entry point.
void MainWindow::BuildVaultActionDialogs() {
  CreateDialog = new CreateVaultDialog(this);
  connect(CreateDialog, &CreateVaultDialog::primaryClicked, this, [this] { OnCreateDialogPrimaryClick(); });
  connect(CreateDialog->PickLocationButton, &QPushButton::clicked, this, [this] { PickVaultLocationAsync(); });
  VaultInfoDialog = new VaultSummaryDialog(this);
  // Clicking an action only records its tag and closes the info dialog. The action itself runs
  // after RunModal returns, in ShowVaultInfoAsync.
  connect(VaultInfoDialog, &VaultSummaryDialog::actionClicked, this,
          [this](const std::string& tag) { OnVaultActionClick(tag); });
  // The boxes are created in the order old, new, confirm. OnChangePasswordPrimaryClick reads them
  // by that position as Box(0), Box(1) and Box(2).
  ChangePasswordDialog = new PasswordFormDialog("ChangePasswordDialog", texts::kChangePasswordTitle, nullptr,
                                                {{"OldPasswordBox", texts::kOldPasswordLabel},
                                                 {"NewPasswordBox", texts::kNewPasswordLabel},
                                                 {"ConfirmNewPasswordBox", texts::kConfirmNewPasswordLabel}},
                                                "ChangePasswordErrorText", this);
  connect(ChangePasswordDialog, &PasswordFormDialog::primaryClicked, this, [this] { OnChangePasswordPrimaryClick(); });
  // Unlike the change-password dialog, this one has a warning hint. Box(0) is the panic password
  // and Box(1) is its confirmation.
  PanicPasswordDialog = new PasswordFormDialog("PanicPasswordDialog", texts::kPanicPasswordTitle,
                                               texts::kPanicPasswordHint,
                                               {{"PanicPasswordBox", texts::kPanicPasswordLabel},
                                                {"PanicConfirmBox", texts::kPanicConfirmLabel}},
                                               "PanicErrorText", this);
  connect(PanicPasswordDialog, &PasswordFormDialog::primaryClicked, this, [this] { OnPanicPasswordPrimaryClick(); });
  recoveryPhraseDialog = new RecoveryPhraseDialog(this);

  // CreateVaultButton and NewVaultButton both open the same create dialog.
  const std::pair<const char*, void (MainWindow::*)()> buttons[] = {
      {"CreateVaultButton", &MainWindow::ShowCreateDialogAsync},
      {"NewVaultButton", &MainWindow::ShowCreateDialogAsync},
      {"AddVaultButton", &MainWindow::AddExistingVaultAsync},
      {"VaultInfoButton", &MainWindow::ShowVaultInfoAsync}};
  for (const auto& [name, handler] : buttons)
    connect(findChild<QPushButton*>(QString::fromUtf8(name)), &QPushButton::clicked, this, handler);
  const std::pair<const char*, void (MainWindow::*)()> commands[] = {
      {"CreateVaultMenuItem", &MainWindow::ShowCreateDialogAsync},
      {"AddVaultMenuItem", &MainWindow::AddExistingVaultAsync},
      {"ChangePasswordMenuItem", &MainWindow::ShowChangePasswordDialogAsync},
      {"RecoveryCodeMenuItem", &MainWindow::RegenerateRecoveryCodeAsync},
      {"PanicPasswordMenuItem", &MainWindow::ShowPanicPasswordDialogAsync},
      {"BindDeviceMenuItem", &MainWindow::BindDevice},
      {"VaultInfoMenuItem", &MainWindow::ShowVaultInfoAsync},
      {"DestroyKeysMenuItem", &MainWindow::DestroyKeysAsync},
      {"ShredMenuItem", &MainWindow::ShredContainerAsync}};
  for (const auto& [name, handler] : commands) connect(Command(name), &QAction::triggered, this, handler);
}

// Returns the single chosen path, or an empty QString when the user cancels. Save mode accepts any
// name and preselects the suggested one. Open mode accepts only an existing file.
QString MainWindow::PickFile(QWidget* parent, const char* objectName, bool save, const char* filter,
                             const QString& suggested) {
  QFileDialog picker(parent);
  picker.setObjectName(QString::fromUtf8(objectName));
  picker.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  picker.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  picker.setNameFilter(QString::fromUtf8(filter));
  if (save) {
    // As the desktop's own save dialogs do, a name typed without an extension gets ".vault".
    picker.setDefaultSuffix("vault");
    picker.selectFile(suggested);
  }
  PrepareFilePicker(picker);
  // When a showFilePicker callback is set, it receives the fully prepared picker and its return
  // value replaces running the dialog.
  if (showFilePicker) return showFilePicker(picker);
  const QStringList chosen = RunFilePicker(picker);
  return chosen.isEmpty() ? QString() : chosen.first();
}

// Runs work on Qt's thread pool and waits in a local event loop until it finishes. The UI keeps
// painting and handling events meanwhile, including queued progress updates and other handlers.
// Because the call returns only after the work has ended, the work may capture the caller's locals
// by reference.
void MainWindow::RunInBackground(const std::function<void()>& work) {
  QFutureWatcher<void> watcher;
  QEventLoop loop;
  connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(QtConcurrent::run(work));
  // The finished signal arrives as an event, so it is handled inside exec even when the work ended first.
  loop.exec();
}

// replaceConfirmed is cleared so that an earlier picker answer cannot allow overwriting a file in
// this new session. The password boxes are emptied after the dialog closes, however it closed.
void MainWindow::ShowCreateDialogAsync() {
  CreateDialog->Reset();
  replaceConfirmed.clear();
  RunModal(CreateDialog);
  CreateDialog->CreatePasswordBox->clear();
  CreateDialog->ConfirmPasswordBox->clear();
}

// The picker suggests the name already typed, or the default file name when the name box is empty.
void MainWindow::PickVaultLocationAsync() {
  const QString typed = CreateDialog->VaultNameBox->text();
  const QString path = PickFile(CreateDialog, "VaultLocationPicker", true, texts::kVaultFileFilter,
                                typed.isEmpty() ? ToQString(texts::kDefaultVaultFileName) : typed);
  // An empty path means the picker was cancelled, so the dialog is left unchanged.
  if (path.isEmpty()) return;
  // Nothing is deleted here: the new container replaces the file only once it is whole, and never
  // an unlocked vault's.
  const std::string picked = ToUtf8(path);
  // CheckCreateTarget returns a refusal text, which is empty when the target may be used.
  const std::string refusal = CheckCreateTarget(model, picked);
  CreateDialog->ShowError(refusal);
  if (!refusal.empty()) return;
  // The picker asked before a file was chosen to be replaced; a name that gains ".vault" was not asked about.
  const std::string file = VaultFilePath(picked);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the path counts as existing. When
  // VaultFilePath changes the name, file differs from picked and the confirmation is left empty.
  replaceConfirmed = file == picked && ::lstat(picked.c_str(), &st) == 0 ? picked : std::string();
  CreateDialog->VaultPathBox->setText(ToQString(file));
  // A name the user typed is kept. Only an empty name box takes the file's stem.
  if (typed.isEmpty()) CreateDialog->VaultNameBox->setText(ToQString(FileNameStem(file)));
}

// Validation errors keep the dialog open. Creation runs through RunInBackground while the dialog
// is busy. On failure the message is shown, but the password boxes are already empty. On success
// the new vault is selected, the list and details are refreshed, and accept ends the RunModal in
// ShowCreateDialogAsync.
void MainWindow::OnCreateDialogPrimaryClick() {
  const CreateDialogInput input = CreateDialog->Input();
  const std::string error = CheckCreateInput(input);
  CreateDialog->ShowError(error);
  if (!error.empty()) return;
  const CreateVaultRequest request = RequestFrom(input);
  // Only the very file the user agreed to replace in the picker, not one typed afterwards.
  const bool replace = !replaceConfirmed.empty() && request.path == replaceConfirmed;
  // The password is taken only after validation has passed. Both boxes are empty from here on,
  // even if creation fails.
  std::vector<uint8_t> password = TakePasswordBytes(CreateDialog->CreatePasswordBox);
  CreateDialog->ConfirmPasswordBox->clear();

  CreateDialog->SetBusy(true);
  std::string newId;
  const int result = CreateVaultInBackground(
      model, request, password, replace, [this](const std::function<void()>& work) { RunInBackground(work); },
      &newId);
  CreateDialog->SetBusy(false);
  if (result != 0) {
    CreateDialog->ShowError(FailureText(texts::kCreateFailed, model.lastError));
    return;
  }
  // The new id is selected before refreshing, so the list and the details show the new vault.
  selectedVaultId = newId;
  RefreshVaultList();
  RefreshDetails();
  // As an unlock does: a mount folder another vault holds is named, with one to choose instead.
  SetFailureStatus(StatusAction::Mount, AutoMountLine(texts::kCreatedNotMountedPrefix), texts::kCreated);
  CreateDialog->accept();
}

// dialogOpen stays set while the picker is open. A second call during that time returns at once,
// and so does RegenerateRecoveryCodeAsync.
void MainWindow::AddExistingVaultAsync() {
  if (dialogOpen) return;
  dialogOpen = true;
  const QString path = PickFile(this, "VaultFilePicker", false, texts::kAddVaultFileFilter, {});
  dialogOpen = false;
  if (path.isEmpty()) return;
  // AddExistingVault returns a refusal text, or an empty string on success. Success clears an
  // earlier add-vault failure from the status. The list is refreshed in both cases.
  const std::string refused = model.AddExistingVault(ToUtf8(path));
  if (!refused.empty()) {
    SetFailureStatus(StatusAction::AddVault, refused);
  } else {
    ClearFailureOf(StatusAction::AddVault);
  }
  RefreshVaultList();
}

// When there is no summary, nothing is shown. pendingAction is emptied before showing so an old
// tag cannot run. The chosen action starts only after the info dialog has closed, so its own
// dialog is never opened on top of it.
void MainWindow::ShowVaultInfoAsync() {
  const std::optional<std::string> summary = VaultInfoSummary(model, selectedVaultId);
  if (!summary) return;
  VaultInfoDialog->ShowSummary(*summary, TpmAvailable());
  pendingAction.clear();
  RunModal(VaultInfoDialog);
  if (!pendingAction.empty()) RunPendingAction();
}

void MainWindow::OnVaultActionClick(const std::string& tag) {
  pendingAction = tag;
  VaultInfoDialog->reject();
}

// The tag is moved out and then cleared, because a moved-from std::string is valid but its value
// is unspecified. Only the first matching tag runs, and an unknown tag does nothing.
void MainWindow::RunPendingAction() {
  const std::string tag = std::move(pendingAction);
  pendingAction.clear();
  const std::pair<const char*, void (MainWindow::*)()> actions[] = {
      {texts::kActionPassword, &MainWindow::ShowChangePasswordDialogAsync},
      {texts::kActionRecovery, &MainWindow::RegenerateRecoveryCodeAsync},
      {texts::kActionPanic, &MainWindow::ShowPanicPasswordDialogAsync},
      {texts::kActionBind, &MainWindow::BindDevice},
      {texts::kActionDestroy, &MainWindow::DestroyKeysAsync},
      {texts::kActionShred, &MainWindow::ShredContainerAsync}};
  for (const auto& [name, action] : actions) {
    if (tag == name) {
      (this->*action)();
      return;
    }
  }
}

// Opens only while OpenSession succeeds for the selected vault. The boxes are emptied both before
// and after showing.
void MainWindow::ShowPasswordDialog(PasswordFormDialog* dialog) {
  if (!OpenSession(model, selectedVaultId)) return;
  dialog->Clear();
  RunModal(dialog);
  dialog->Clear();
}

// The session is checked again on submit. apply returns an error text, empty on success. An error
// keeps the dialog open with the message; success sets the done status and closes it.
void MainWindow::SubmitPasswordDialog(PasswordFormDialog* dialog, const char* done,
                                      const std::function<std::string(PasswordFormDialog&)>& apply) {
  if (!OpenSession(model, selectedVaultId)) {
    dialog->reject();  // locked meanwhile: nothing to change
    return;
  }
  const std::string error = apply(*dialog);
  dialog->ShowError(error);
  if (!error.empty()) return;
  SetStatus(done);
  dialog->accept();
}

void MainWindow::ShowChangePasswordDialogAsync() { ShowPasswordDialog(ChangePasswordDialog); }

// The emptiness and match checks read the QString text, so a rejected entry stays in the boxes for
// correction. Only then are the old and new passwords taken as bytes, which empties their boxes.
void MainWindow::OnChangePasswordPrimaryClick() {
  SubmitPasswordDialog(ChangePasswordDialog, texts::kPasswordChanged, [this](PasswordFormDialog& dialog) {
    const QString fresh = dialog.Box(1)->text();
    const std::string error = CheckNewPassword(fresh.isEmpty(), fresh == dialog.Box(2)->text());
    if (!error.empty()) return error;
    std::vector<uint8_t> oldPassword = TakePasswordBytes(dialog.Box(0));
    std::vector<uint8_t> newPassword = TakePasswordBytes(dialog.Box(1));
    dialog.Box(2)->clear();
    return ChangePassword(model, selectedVaultId, oldPassword, newPassword);
  });
}

void MainWindow::ShowPanicPasswordDialogAsync() { ShowPasswordDialog(PanicPasswordDialog); }

// As with the change-password dialog, the checks come before TakePasswordBytes, so a mismatch
// leaves the boxes filled.
void MainWindow::OnPanicPasswordPrimaryClick() {
  SubmitPasswordDialog(PanicPasswordDialog, texts::kPanicPasswordSet, [this](PasswordFormDialog& dialog) {
    const QString panic = dialog.Box(0)->text();
    const std::string error = CheckPanicPassword(panic.isEmpty(), panic == dialog.Box(1)->text());
    if (!error.empty()) return error;
    std::vector<uint8_t> password = TakePasswordBytes(dialog.Box(0));
    dialog.Box(1)->clear();
    return AddPanicPassword(model, selectedVaultId, password);
  });
}

// The phrase is shown modally inside the callback. Forget then overwrites every copy the dialog
// holds. A failure text, when there is one, becomes the status.
void MainWindow::RegenerateRecoveryCodeAsync() {
  // The old phrase stops working once a new one is made: make one only when it can be shown.
  if (dialogOpen) return;
  const std::optional<std::string> failure =
      RegenerateRecoveryCode(model, selectedVaultId, *this, [this](const std::string& phrase) {
        recoveryPhraseDialog->Show(phrase);
        RunModal(recoveryPhraseDialog);
        recoveryPhraseDialog->Forget();
      });
  if (failure) SetStatus(*failure);
}

void MainWindow::BindDevice() {
  // The CorbalantApp:: qualification selects the free function rather than this member of the same
  // name.
  SetStatus(CorbalantApp::BindDevice(model, host, selectedVaultId));
  RefreshDetails();
}

// When DestroyKeys returns no status, nothing changes on screen.
void MainWindow::DestroyKeysAsync() {
  const std::optional<std::string> status = DestroyKeys(model, selectedVaultId, *this);
  if (!status) return;
  SetStatus(*status);
  RefreshVaultList();
  RefreshDetails();
}

void MainWindow::ShredContainerAsync() {
  const std::optional<std::string> status =
      ShredContainer(model, selectedVaultId, *this,
                     [this](const std::string& path, std::string& error) { return ShredWithProgress(path, error); });
  if (!status) return;
  SetStatus(*status);
  RefreshVaultList();
  RefreshDetails();
}

// The progress dialog lives on this stack and is shown without being modal. RunInBackground
// returns only after kx_shred_file has finished, so &progress and the captured path, result and
// error stay valid for the whole run. A result of 0 means success.
int MainWindow::ShredWithProgress(const std::string& path, std::string& error) {
  // The dialog's maximum matches the scale ReportShredProgress reports on.
  WorkProgressDialog progress(ToQString(texts::kShredding), kProgressSteps, this);
  progress.setObjectName("ShredProgressDialog");
  progress.show();
  int result = 0;
  RunInBackground([&] {
    result = kx_shred_file(path.c_str(), ReportShredProgress, &progress);
    if (result != 0) error = kx_last_error_message();  // the message is the worker thread's
  });
  return result;
}

}  // namespace CorbalantApp
