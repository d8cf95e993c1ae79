// Pickers that answer what the test set, and default programs that only remember what they were
// asked to open and answer as the test set.
#pragma once

#include <string>
#include <vector>

#include "logic/desktop.h"

namespace CorbalantApp::testing {

class FakeDesktop final : public Desktop {
 public:
  std::vector<std::string> PickFilesToImport() override { return filesToImport; }
  std::string PickFolderToImport() override { return folderToImport; }
  std::string PickExportFolder() override { return exportFolder; }
  void OpenWithDefaultProgram(const std::string& path, OpenerAnswer answer) override {
    opened.push_back(path);
    if (answer) answer(openerFailure);
  }

  std::vector<std::string> filesToImport;  // empty: the picker was cancelled
  std::string folderToImport;
  std::string exportFolder;
  std::vector<std::string> opened;
  std::string openerFailure;  // empty: the opener hands every path to a program
};

}  // namespace CorbalantApp::testing
