// What the window asks of the desktop around it: the pickers of host files and folders, and the
// programs it opens files and folders with. The window uses QtDesktop; tests answer with a fake.
#pragma once

#include <string>
#include <vector>

namespace CorbalantApp {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The chosen paths; empty when the user cancelled.
  virtual std::vector<std::string> PickFilesToImport() = 0;
  virtual std::string PickFolderToImport() = 0;
  virtual std::string PickExportFolder() = 0;
  // Opens a file with its default program, or a folder with the file manager; not awaited.
  virtual void OpenWithDefaultProgram(const std::string& path) = 0;
};

}  // namespace CorbalantApp
