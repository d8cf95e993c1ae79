// A main window with a vault in its list, a private runtime folder (mount folders and temporary
// copies stay inside the test's own folder), pickers the test answers, and helpers that work the
// browser's rows as a user does.
#pragma once

#include <string>
#include <vector>

#include "window/fake_desktop.h"
#include "window/window_fixture.h"

class QTreeWidgetItem;

namespace CorbalantApp::testing {

class VaultWindowTest : public WindowTest {
 protected:
  VaultWindowTest();
  ~VaultWindowTest() override;
  void SetUp() override;

  // A container of sizeBytes at Temp(fileName) in the window's list; its entry id.
  std::string AddVault(const std::string& fileName, uint64_t sizeBytes = 1u << 20);
  // Unlocks it through the model and shows it in the window.
  kx_fs* OpenAndSelect(const std::string& id);
  void SelectVault(const std::string& id);
  void TypePassword(const std::string& password);
  void Click(const char* name);

  // The names the browser shows, in its order.
  std::vector<std::string> Rows();
  // The names of the selected rows, in the browser's order.
  std::vector<std::string> SelectedRows();
  // The row of that name; null, failing the test, when there is none.
  QTreeWidgetItem* Row(const std::string& name);
  // The text of a column of that row; empty, failing the test, when there is none.
  std::string CellText(const std::string& name, int column);
  void SelectRows(const std::vector<std::string>& names);
  void DoubleClickRow(const std::string& name);

  // A host file with this content under Temp().
  std::string HostFile(const std::string& name, const std::string& content);
  static std::string ReadHostFile(const std::string& path);

  FakeDesktop desktop_;
  std::string runtimeDir_;

 private:
  std::string oldRuntime_;
  bool hadRuntime_ = false;
};

}  // namespace CorbalantApp::testing
