/*
 * Implements the Desktop interface with Qt. Each picker builds a QFileDialog over parent_,
 * prepares and runs it through the shared file-picker helpers, and converts the chosen paths to
 * UTF-8. Opening a file hands its local URL to QDesktopServices.
 */
#include "ui/qt_desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "logic/texts.h"
#include "ui/file_picker.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

QStringList Pick(QWidget* parent, const char* title, QFileDialog::FileMode mode) {
  QFileDialog picker(parent, ToQString(title));
  picker.setFileMode(mode);
  // Only folder mode hides files. The other modes are used as given.
  if (mode == QFileDialog::Directory) picker.setOption(QFileDialog::ShowDirsOnly);
  PrepareFilePicker(picker);
  return RunFilePicker(picker);
}

std::string PickFolder(QWidget* parent, const char* title) {
  const QStringList chosen = Pick(parent, title, QFileDialog::Directory);
  // Only the first chosen folder is used. A cancel gives an empty string.
  return chosen.isEmpty() ? std::string() : ToUtf8(chosen.first());
}

}  // namespace

std::vector<std::string> QtDesktop::PickFilesToImport() {
  std::vector<std::string> paths;
  // Gives an empty vector when nothing is chosen.
  for (const QString& path : Pick(parent_, CorbalantApp::texts::kPickImportFiles, QFileDialog::ExistingFiles)) {
    paths.push_back(ToUtf8(path));
  }
  return paths;
}

std::string QtDesktop::PickFolderToImport() { return PickFolder(parent_, CorbalantApp::texts::kPickImportFolder); }

std::string QtDesktop::PickExportFolder() { return PickFolder(parent_, CorbalantApp::texts::kPickExportFolder); }

void QtDesktop::OpenWithDefaultProgram(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path)));
}

}  // namespace CorbalantApp
