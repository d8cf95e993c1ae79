// The pickers (Qt's own file dialog) and the desktop's default programs (QDesktopServices, xdg-open).
#pragma once

#include "logic/desktop.h"

class QWidget;

namespace CorbalantApp {

class QtDesktop final : public Desktop {
 public:
  // The pickers open over parent.
  explicit QtDesktop(QWidget* parent) : parent_(parent) {}

  std::vector<std::string> PickFilesToImport() override;
  std::string PickFolderToImport() override;
  std::string PickExportFolder() override;
  void OpenWithDefaultProgram(const std::string& path) override;

 private:
  QWidget* parent_;
};

}  // namespace CorbalantApp
