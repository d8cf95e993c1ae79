/*
 * Registers the per-user .vault association by writing a shared-mime-info package and a desktop
 * entry under the generic data location, then running update-mime-database and xdg-mime. Each step
 * returns an error text, empty on success, and RegisterFileAssociation stops at the first
 * non-empty one. DesktopExecArgument supplies the quoted Exec value that the desktop entry embeds.
 */
#include "platform/file_association.h"

#include <QDir>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>

#include "logic/texts.h"

namespace CorbalantApp {

namespace {

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
// short write leaves any earlier file in place.
std::string WriteWholeFile(const QString& path, const std::string& content) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size()) ||
      !file.commit()) {
    return (path + ": " + file.errorString()).toStdString();
  }
  return {};
}

std::string RunTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  // A tool that does not start, or runs past 30 seconds, yields Qt's error string; one that exits
  // non-zero yields its merged output.
  if (!process.waitForStarted() || !process.waitForFinished(30000)) {
    return (program + ": " + process.errorString()).toStdString();
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return (program + ": " + QString::fromLocal8Bit(process.readAll()).trimmed()).toStdString();
  }
  return {};
}

std::string MimePackage() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kVaultMimeType + "\">\n    <comment>" + std::string(texts::kAssociationTypeName) +
         "</comment>\n    <glob pattern=\"*.vault\"/>\n  </mime-type>\n</mime-info>\n";
}

std::string DesktopEntry(const std::string& exePath) {
  return "[Desktop Entry]\nType=Application\nName=Lumetrax\nComment=" + std::string(texts::kAssociationTypeName) +
         "\nExec=" + DesktopExecArgument(exePath) + " %f\nMimeType=" + kVaultMimeType +
         ";\nTerminal=false\nCategories=Utility;Security;\n";
}

}  // namespace

std::string DesktopExecArgument(const std::string& exePath) {
  // Inside the quotes, " ` $ and \ take a backslash; the key file's own escaping then doubles
  // every backslash, and a literal % is written %%.
  std::string out = "\"";
  // Example: /opt/a%b$c becomes "/opt/a%%b\\$c", quotes included.
  for (char c : exePath) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string RegisterFileAssociation(const std::string& exePath) {
  const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString mimeDir = dataHome + "/mime";
  const QString applicationsDir = dataHome + "/applications";
  if (!QDir().mkpath(mimeDir + "/packages") || !QDir().mkpath(applicationsDir)) {
    return (dataHome + ": cannot create the mime and applications folders").toStdString();
  }
  // Both files are written before either result is checked, since the initializer list evaluates
  // every call first; the first error in that order is returned.
  for (const std::string& error :
       {WriteWholeFile(mimeDir + "/packages/lumetrax-vault.xml", MimePackage()),
        WriteWholeFile(applicationsDir + "/" + kDesktopEntryName, DesktopEntry(exePath))}) {
    if (!error.empty()) return error;
  }
  // The database update runs first, and if it fails the default is never set.
  if (std::string error = RunTool("update-mime-database", {mimeDir}); !error.empty()) return error;
  return RunTool("xdg-mime", {"default", kDesktopEntryName, kVaultMimeType});
}

}  // namespace CorbalantApp
