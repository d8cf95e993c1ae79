#include "ui/qt_desktop.h"

#include <QFileDialog>
#include <QProcess>

#include "logic/browser/browser_messages.h"
#include "logic/texts.h"
#include "ui/file_picker.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

QStringList Pick(QWidget* parent, const char* title, QFileDialog::FileMode mode) {
  QFileDialog picker(parent, ToQString(title));
  picker.setFileMode(mode);
  if (mode == QFileDialog::Directory) picker.setOption(QFileDialog::ShowDirsOnly);
  PrepareFilePicker(picker);
  return RunFilePicker(picker);
}

std::string PickFolder(QWidget* parent, const char* title) {
  const QStringList chosen = Pick(parent, title, QFileDialog::Directory);
  return chosen.isEmpty() ? std::string() : ToUtf8(chosen.first());
}

}  // namespace

std::vector<std::string> QtDesktop::PickFilesToImport() {
  std::vector<std::string> paths;
  for (const QString& path : Pick(parent_, CorbalantApp::texts::kPickImportFiles, QFileDialog::ExistingFiles)) {
    paths.push_back(ToUtf8(path));
  }
  return paths;
}

std::string QtDesktop::PickFolderToImport() { return PickFolder(parent_, CorbalantApp::texts::kPickImportFolder); }

std::string QtDesktop::PickExportFolder() { return PickFolder(parent_, CorbalantApp::texts::kPickExportFolder); }

void QtDesktop::OpenWithDefaultProgram(const std::string& path, OpenerAnswer answer) {
  // The desktop's opener itself rather than QDesktopServices, which reports only that it started it:
  // its exit status and its error output say whether a program took the file. Not the window's
  // child, so a program still open when the window goes is not ended with it.
  auto* opener = new QProcess();
  opener->setStandardOutputFile(QProcess::nullDevice());
  const auto tell = [opener, answer](const std::string& failure) {
    opener->deleteLater();
    if (answer) answer(failure);
  };
  QObject::connect(opener, &QProcess::errorOccurred, parent_, [opener, tell](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) tell(ToUtf8(opener->program() + ": " + opener->errorString()));
  });
  QObject::connect(opener, &QProcess::finished, parent_, [opener, tell](int code, QProcess::ExitStatus status) {
    const bool handed = status == QProcess::NormalExit && code == 0;
    tell(handed ? std::string() : OpenerFailureReason(opener->readAllStandardError().toStdString(), code));
  });
  opener->start(QStringLiteral("xdg-open"), {ToQString(path)});
}

}  // namespace CorbalantApp
