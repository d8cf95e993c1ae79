// What the window asks of the desktop around it: the pickers of host files and folders, and the
// programs it opens files and folders with. The window uses QtDesktop; tests answer with a fake.
#pragma once

#include <functional>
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
  // What the opener answered: empty when it handed the path to a program, else why it could not.
  using OpenerAnswer = std::function<void(const std::string& failure)>;
  // Opens a file with its default program, a folder with the file manager, or a web address with
  // the browser. Not awaited: the answer comes later on the UI thread, once the opener has finished
  // (never, when the window went first).
  virtual void OpenWithDefaultProgram(const std::string& path, OpenerAnswer answer) = 0;
};

}  // namespace CorbalantApp
