// The browser's commands: open or preview, import, export, new folder, rename, delete and
// properties. A command that waited for a dialog or a picker looks its vault up again before it
// touches it: the automatic locks go on while dialogs are open.
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QLabel>
#include <QTimer>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logic/browser/app_caller.h"
#include "logic/browser/browser_messages.h"
#include "logic/texts.h"
#include "logic/browser/preview_rules.h"
#include "logic/browser/private_temp_folder.h"
#include "ui/content_dialog.h"
#include "ui/copy_progress_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

// The picture takes at most this share of the screen, so the dialog and its button stay on it.
constexpr double kPreviewScreenShare = 0.75;
constexpr int kPreviewMinimumSide = 240;

// Plaintext read for a preview is wiped before it is released.
void Wipe(std::string& plaintext) {
  kx_secure_zero(plaintext.data(), plaintext.size());
  plaintext.clear();
}

}  // namespace

void MainWindow::OpenSelectedItemAsync() {
  const std::vector<std::string> names = SelectedItemNames();
  kx_fs* fs = OpenVaultFs();
  if (names.size() != 1 || fs == nullptr) return;
  kx_fs_stat st{};
  if (kx_fs_getattr(fs, PathOf(names.front()).c_str(), CorbalantApp::AppCaller(), &st) != 0) return;
  OpenItemAsync(names.front(), st.is_dir != 0);
}

void MainWindow::OpenItemAsync(const std::string& name, bool isDir) {
  kx_fs* fs = OpenVaultFs();
  if (fs == nullptr) return;
  const std::string path = PathOf(name);
  if (isDir) {
    browserFolder = path;
    RefreshBrowser();
    return;
  }
  const CorbalantApp::PreviewClass kind = CorbalantApp::PreviewClassOf(name);
  if (kind == CorbalantApp::PreviewClass::Other) {
    OpenCopyWithDefaultProgram(name);
    return;
  }
  std::string bytes;
  if (CorbalantApp::ReadVaultFile(fs, path, CorbalantApp::PreviewReadLimit(kind), bytes) != 0) {
    SetBrowserMessage(CorbalantApp::FailureText(CorbalantApp::texts::kReadFailed, CorbalantApp::LastFailureReason()));
    RefreshDetails();  // a refusal of export protection is counted
    return;
  }
  if (kind == CorbalantApp::PreviewClass::Image) {
    ShowImagePreview(name, bytes);
  } else {
    std::string text = CorbalantApp::DecodePreviewText(bytes);
    ShowMessageAsync(name, text);
    Wipe(text);
  }
  Wipe(bytes);
}

void MainWindow::ShowImagePreview(const std::string& name, const std::string& bytes) {
  // Qt's image readers pick the format from the bytes, whatever the extension says; a damaged
  // picture, or one too large to decode, gives a null image.
  const QImage image = QImage::fromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (image.isNull()) {
    SetBrowserMessage(CorbalantApp::texts::kImageUndecodable);
    return;
  }
  if (PreviewDialog == nullptr) {
    PreviewDialog = new ContentDialog(this, "PreviewDialog", "PreviewImage");
    PreviewDialog->Content()->setAlignment(Qt::AlignCenter);
    PreviewDialog->Content()->setMinimumSize(kPreviewMinimumSide, kPreviewMinimumSide);
  }
  const QScreen* display = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  const QSize room = display != nullptr ? display->availableSize() * kPreviewScreenShare : QSize(800, 600);
  // Small pictures keep their size; large ones shrink, never grow.
  QPixmap picture = QPixmap::fromImage(image);
  if (picture.width() > room.width() || picture.height() > room.height()) {
    picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  PreviewDialog->SetTitle(ToQString(name));
  PreviewDialog->Content()->setPixmap(picture);
  PreviewDialog->adjustSize();
  RunModal(PreviewDialog);
  // The picture is plaintext of the vault: it goes with the dialog.
  PreviewDialog->Content()->clear();
}

void MainWindow::OpenCopyWithDefaultProgram(const std::string& name) {
  const std::string vaultId = selectedVaultId;
  kx_fs* fs = OpenVaultFs();
  std::unique_ptr<CorbalantApp::PrivateTempFolder>& copies = openCopies[vaultId];
  if (!copies) copies = std::make_unique<CorbalantApp::PrivateTempFolder>();
  // Each open gets a folder of its own, so a second file of the same name never replaces a copy
  // that a program still has open.
  std::string problem;
  if (!copies->Ensure(&problem)) {
    SetBrowserMessage(CorbalantApp::FailureText(CorbalantApp::texts::kCopiesFolderRefused, problem));
    return;
  }
  std::string target = copies->path() + "/XXXXXX";
  if (mkdtemp(target.data()) == nullptr) {
    SetBrowserMessage(CorbalantApp::texts::kOpenCopyFailed);
    return;
  }
  const std::string path = PathOf(name);
  const CorbalantApp::CopyResult result =
      RunCopy(vaultId, CorbalantApp::texts::kCopyingForOpening, CorbalantApp::VaultTreeBytes(fs, path),
              [&path, &target](kx_fs* vaultFs, const CorbalantApp::CopyProgress& progress) {
                return CorbalantApp::ExportVaultPath(vaultFs, path, target, progress);
              });
  if (model.sessions.count(vaultId) == 0) return;  // locked meanwhile: the copy went with it
  if (result.status != 0) {
    rmdir(target.c_str());  // the failed copy removed its file already
    SetBrowserMessage(CorbalantApp::FailureText(CorbalantApp::texts::kReadFailed, result.coreMessage));
    RefreshDetails();
    return;
  }
  // Read-only: changes saved over the copy would be lost with it when the vault locks, so the
  // program has to say it cannot save there. Mounting is the way to change files in place.
  const std::string copy = target + "/" + name;
  chmod(copy.c_str(), S_IRUSR);
  desktop->OpenWithDefaultProgram(copy, [this, target](const std::string& failure) {
    if (failure.empty()) {
      ClearFailureOf(StatusAction::OpenCopy);
      return;
    }
    // The copy was made for a program alone: with none to take it, its plaintext goes at once.
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    SetFailureStatus(StatusAction::OpenCopy,
                     CorbalantApp::FailureText(CorbalantApp::texts::kOpenWithProgramFailed, failure));
  });
}

void MainWindow::ImportFilesAsync() {
  if (OpenVaultFs() == nullptr) return;
  const std::string vaultId = selectedVaultId;
  const std::vector<std::string> picked = desktop->PickFilesToImport();
  if (!picked.empty()) ImportHostPaths(vaultId, picked);
}

void MainWindow::ImportFolderAsync() {
  if (OpenVaultFs() == nullptr) return;
  const std::string vaultId = selectedVaultId;
  const std::string picked = desktop->PickFolderToImport();
  if (!picked.empty()) ImportHostPaths(vaultId, {picked});
}

void MainWindow::ImportHostPaths(const std::string& vaultId, const std::vector<std::string>& hostPaths) {
  if (selectedVaultId != vaultId || OpenVaultFs() == nullptr) return;
  uint64_t totalBytes = 0;
  for (const std::string& hostPath : hostPaths) totalBytes += CorbalantApp::HostTreeBytes(hostPath);
  const std::string folder = browserFolder;
  size_t imported = 0;
  std::string failedLeaf;
  const CorbalantApp::CopyResult result =
      RunCopy(vaultId, CorbalantApp::texts::kImporting, totalBytes, [&](kx_fs* fs, const CorbalantApp::CopyProgress& progress) {
        for (const std::string& hostPath : hostPaths) {
          const std::string leaf = CorbalantApp::HostLeafName(hostPath);
          const int status = CorbalantApp::ImportHostPath(fs, hostPath, CorbalantApp::JoinVaultPath(folder, leaf), imported, progress);
          if (status != 0) {
            failedLeaf = leaf;
            return status;
          }
        }
        return 0;
      });
  if (selectedVaultId != vaultId || OpenVaultFs() == nullptr) return;
  RefreshBrowser();
  RefreshDetails();  // the usage has changed
  if (result.status != 0) {
    SetBrowserMessage(CorbalantApp::EntryFailureText(CorbalantApp::texts::kImportFailed, failedLeaf, result.coreMessage));
  }
  SetStatus(CorbalantApp::ImportSummaryText(imported));
}

void MainWindow::ExportSelectedAsync() {
  const std::vector<std::string> names = SelectedItemNames();
  if (OpenVaultFs() == nullptr || names.empty()) return;
  const std::string vaultId = selectedVaultId;
  const std::string hostFolder = desktop->PickExportFolder();
  kx_fs* fs = OpenVaultFs();
  if (hostFolder.empty() || selectedVaultId != vaultId || fs == nullptr) return;
  std::vector<std::string> paths;
  uint64_t totalBytes = 0;
  for (const std::string& name : names) {
    paths.push_back(PathOf(name));
    totalBytes += CorbalantApp::VaultTreeBytes(fs, paths.back());
  }
  size_t exported = 0;
  const CorbalantApp::CopyResult result =
      RunCopy(vaultId, CorbalantApp::texts::kExporting, totalBytes, [&](kx_fs* vaultFs, const CorbalantApp::CopyProgress& progress) {
        for (; exported < paths.size(); ++exported) {
          const int status = CorbalantApp::ExportVaultPath(vaultFs, paths[exported], hostFolder, progress);
          if (status != 0) return status;
        }
        return 0;
      });
  if (selectedVaultId != vaultId || OpenVaultFs() == nullptr) return;
  if (result.status != 0) {
    SetBrowserMessage(CorbalantApp::EntryFailureText(CorbalantApp::texts::kExportFailed, names[exported], result.coreMessage));
    RefreshDetails();
  } else if (!browserListFailed) {
    SetBrowserMessage({});  // an earlier command's failure no longer holds; a listing's stays until it lists
  }
  SetStatus(CorbalantApp::ExportSummaryText(exported, hostFolder));
}

void MainWindow::NewFolderAsync() {
  if (OpenVaultFs() == nullptr) return;
  const std::string vaultId = selectedVaultId;
  const std::string name = PromptTextAsync(CorbalantApp::texts::kNewFolderTitle, CorbalantApp::texts::kNewFolderName);
  kx_fs* fs = OpenVaultFs();
  if (name.empty() || selectedVaultId != vaultId || fs == nullptr) return;
  const int status = kx_fs_mkdir(fs, PathOf(name).c_str(), CorbalantApp::AppCaller());
  const std::string coreMessage = kx_last_error_message();
  RefreshBrowser();
  if (status != 0) SetBrowserMessage(CorbalantApp::FailureText(CorbalantApp::texts::kCreateFailed, coreMessage));
}

void MainWindow::RenameSelectedAsync() {
  const std::vector<std::string> names = SelectedItemNames();
  if (OpenVaultFs() == nullptr || names.size() != 1) return;
  const std::string vaultId = selectedVaultId;
  const std::string& current = names.front();
  const std::string renamed = PromptTextAsync(CorbalantApp::texts::kRenameTitle, current);
  kx_fs* fs = OpenVaultFs();
  // A change of case only is a new name, and goes to the vault.
  if (renamed.empty() || renamed == current || selectedVaultId != vaultId || fs == nullptr) return;
  const int status = kx_fs_rename(fs, PathOf(current).c_str(), PathOf(renamed).c_str(), CorbalantApp::AppCaller());
  const std::string coreMessage = kx_last_error_message();
  RefreshBrowser();
  if (status != 0) SetBrowserMessage(CorbalantApp::FailureText(CorbalantApp::texts::kRenameFailed, coreMessage));
}

void MainWindow::DeleteSelectedAsync() {
  const std::vector<std::string> names = SelectedItemNames();
  if (OpenVaultFs() == nullptr || names.empty()) return;
  const std::string vaultId = selectedVaultId;
  if (!ConfirmAsync(CorbalantApp::texts::kDeleteTitle, CorbalantApp::DeleteQuestionText(names))) return;
  kx_fs* fs = OpenVaultFs();
  if (selectedVaultId != vaultId || fs == nullptr) return;
  std::string failure;
  for (const std::string& name : names) {
    if (CorbalantApp::DeleteVaultPath(fs, PathOf(name)) != 0) {
      failure = CorbalantApp::EntryFailureText(CorbalantApp::texts::kDeleteFailed, name, CorbalantApp::LastFailureReason());
      break;
    }
  }
  RefreshBrowser();
  RefreshDetails();  // the usage has changed
  if (!failure.empty()) SetBrowserMessage(failure);
}

void MainWindow::ShowPropertiesAsync() {
  const std::vector<std::string> names = SelectedItemNames();
  kx_fs* fs = OpenVaultFs();
  if (fs == nullptr || names.size() != 1) return;
  const std::string path = PathOf(names.front());
  kx_fs_stat st{};
  if (kx_fs_getattr(fs, path.c_str(), CorbalantApp::AppCaller(), &st) != 0) return;
  if (PropertiesDialog == nullptr) {
    PropertiesDialog = new ContentDialog(this, "PropertiesDialog", "PropertiesText");
    PropertiesDialog->Content()->setWordWrap(true);
    PropertiesDialog->Content()->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  PropertiesDialog->SetTitle(ToQString(CorbalantApp::PropertiesTitle(names.front())));
  PropertiesDialog->Content()->setText(ToQString(CorbalantApp::PropertiesText(path, st)));
  PropertiesDialog->adjustSize();
  RunModal(PropertiesDialog);
}

CorbalantApp::CopyResult MainWindow::RunCopy(const std::string& vaultId, const char* label, uint64_t totalBytes,
                                         const std::function<int(kx_fs*, const CorbalantApp::CopyProgress&)>& copy) {
  kx_fs* fs = model.sessions.at(vaultId)->fs;
  if (totalBytes < CorbalantApp::kBackgroundCopyBytes || dialogOpen) {
    const int status = copy(fs, {});
    return {status, status != 0 ? CorbalantApp::LastFailureReason() : ""};
  }
  CopyProgressDialog progress(this, ToQString(label), totalBytes);
  CorbalantApp::CopyJob job([&copy, fs](const CorbalantApp::CopyProgress& onStep) { return copy(fs, onStep); });
  copyJob = &job;
  copyVaultId = vaultId;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &progress, [&] {
    progress.SetBytesDone(job.BytesDone());
    if (job.Finished()) progress.accept();
  });
  poll.start(50);
  // The copy stops after its current step and removes the file it cut short, as a failed one does.
  connect(&progress, &CopyProgressDialog::cancelRequested, &progress, [&job] { job.Stop(); });
  RunModal(&progress);
  copyJob = nullptr;
  return job.Result();
}

}  // namespace CorbalantApp
