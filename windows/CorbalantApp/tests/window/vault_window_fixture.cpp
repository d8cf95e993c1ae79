/*
 * Builds on WindowTest to give each test a main window whose XDG_RUNTIME_DIR points into the
 * test's own temporary folder, plus helpers that create and unlock vaults and work the browser's
 * tree rows. The constructor saves and replaces the variable before SetUp makes the window. The
 * destructor drops the window before putting the variable back, so the window's whole life sees
 * the private folder. Row lookups go through Find and Row, which record a test failure rather than
 * crash when a name is absent. Helpers built on them then return empty or do nothing.
 */
#include "window/vault_window_fixture.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace CorbalantApp::testing {

VaultWindowTest::VaultWindowTest() {
  // The pointer getenv returns may be invalidated by the setenv below, so the old value is copied
  // into oldRuntime_ now; hadRuntime_ tells an unset variable from one set to empty.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  hadRuntime_ = old != nullptr;
  if (hadRuntime_) oldRuntime_ = old;
  // Mode 0700 makes the folder accessible to its owner only.
  runtimeDir_ = Temp("run");
  ::mkdir(runtimeDir_.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
}

VaultWindowTest::~VaultWindowTest() {
  window_.reset();  // its vaults lock, and their copies go, while the runtime folder is still set
  // The variable is restored exactly: set back to the saved value, or removed when it was unset
  // before construction.
  if (hadRuntime_) {
    ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

void VaultWindowTest::SetUp() {
  // The settings file has to be written before the window is built, since the window reads it on
  // start-up.
  SkipAssociationOffer();
  window_ = NewWindow();
  // desktop_ belongs to this class and is destroyed before the base's window_, so the destructor's
  // early reset of window_ also keeps the window from outliving the desktop it was given.
  window_->SetDesktop(desktop_);
}

std::string VaultWindowTest::AddVault(const std::string& fileName, uint64_t sizeBytes) {
  // The container and the list entry share the one path from Temp(fileName); the new id is read
  // from the last entry of vaults.
  MakeContainer(Temp(fileName), kPassword, sizeBytes);
  window_->Model().AddExistingVault(Temp(fileName));
  window_->RefreshVaultList();
  return window_->Model().vaults.back().id;
}

kx_fs* VaultWindowTest::OpenAndSelect(const std::string& id) {
  // Unlocking goes through the model, not the window, so the list is refreshed before the row is
  // selected; sessions.at throws when id has no session.
  Unlock(window_->Model(), id);
  window_->RefreshVaultList();
  SelectVault(id);
  return window_->Model().sessions.at(id)->fs;
}

void VaultWindowTest::SelectVault(const std::string& id) {
  // Every row with a matching id is selected; with no match nothing changes and no failure is
  // recorded.
  for (size_t i = 0; i < window_->Model().vaults.size(); ++i) {
    if (window_->Model().vaults[i].id == id) SelectRow(static_cast<int>(i));
  }
}

void VaultWindowTest::TypePassword(const std::string& password) {
  auto* box = Find<QWidget>("PasswordInput");
  QTest::keyClicks(box, QString::fromStdString(password));
  // Return submits the box the way a user pressing Enter does.
  QTest::keyClick(box, Qt::Key_Return);
}

void VaultWindowTest::Click(const char* name) {
  // A button that is not there fails the test (Find says which) rather than crashing it.
  if (QPushButton* button = Find<QPushButton>(name)) QTest::mouseClick(button, Qt::LeftButton);
}

std::vector<std::string> VaultWindowTest::Rows() {
  std::vector<std::string> names;
  auto* list = Find<QTreeWidget>("FileList");
  // Only top-level items are read, column 0 holding the name.
  for (int i = 0; i < list->topLevelItemCount(); ++i) names.push_back(list->topLevelItem(i)->text(0).toStdString());
  return names;
}

std::vector<std::string> VaultWindowTest::SelectedRows() {
  std::vector<std::string> names;
  auto* list = Find<QTreeWidget>("FileList");
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) names.push_back(list->topLevelItem(i)->text(0).toStdString());
  return names;
}

QTreeWidgetItem* VaultWindowTest::Row(const std::string& name) {
  auto* list = Find<QTreeWidget>("FileList");
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(0).toStdString() == name) return list->topLevelItem(i);
  }
  // ADD_FAILURE is non-fatal, so the test goes on and callers must handle the null.
  ADD_FAILURE() << "no row " << name;
  return nullptr;
}

std::string VaultWindowTest::CellText(const std::string& name, int column) {
  const QTreeWidgetItem* row = Row(name);
  return row != nullptr ? row->text(column).toStdString() : std::string();
}

void VaultWindowTest::SelectRows(const std::vector<std::string>& names) {
  // Clearing first leaves exactly the named rows that exist selected; a missing name has already
  // failed the test inside Row.
  Find<QTreeWidget>("FileList")->clearSelection();
  for (const std::string& name : names) {
    if (QTreeWidgetItem* row = Row(name)) row->setSelected(true);
  }
}

void VaultWindowTest::DoubleClickRow(const std::string& name) {
  auto* list = Find<QTreeWidget>("FileList");
  QTreeWidgetItem* row = Row(name);
  if (row == nullptr) return;
  // Scrolling first puts the row inside the viewport, so the centre of visualItemRect is a point
  // the clicks can hit.
  list->scrollToItem(row);
  const QPoint at = list->visualItemRect(row).center();
  // A double click selects the row with its first press, as a user's does.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

std::string VaultWindowTest::HostFile(const std::string& name, const std::string& content) {
  const std::string path = Temp(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string VaultWindowTest::ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Only a file that cannot be opened leaves in failed and yields the marker; an existing empty
  // file gives an empty string, so tests can tell the two apart.
  return in ? bytes.str() : "<missing>";
}

}  // namespace CorbalantApp::testing
