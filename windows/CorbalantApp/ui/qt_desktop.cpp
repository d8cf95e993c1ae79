#include "ui/qt_desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "logic/texts.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

std::vector<std::string> QtDesktop::PickFilesToImport() {
  std::vector<std::string> paths;
  for (const QString& path : QFileDialog::getOpenFileNames(parent_, ToQString(CorbalantApp::texts::kPickImportFiles))) {
    paths.push_back(ToUtf8(path));
  }
  return paths;
}

std::string QtDesktop::PickFolderToImport() {
  return ToUtf8(QFileDialog::getExistingDirectory(parent_, ToQString(CorbalantApp::texts::kPickImportFolder)));
}

std::string QtDesktop::PickExportFolder() {
  return ToUtf8(QFileDialog::getExistingDirectory(parent_, ToQString(CorbalantApp::texts::kPickExportFolder)));
}

void QtDesktop::OpenWithDefaultProgram(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path)));
}

}  // namespace CorbalantApp
