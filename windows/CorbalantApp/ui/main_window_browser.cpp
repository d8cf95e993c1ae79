// The in-vault browser: one folder of the selected open vault, folders first, and the selection
// that enables its commands.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>

#include "logic/browser/app_caller.h"
#include "logic/browser/browser_messages.h"
#include "logic/browser/browser_rows.h"
#include "logic/texts.h"
#include "logic/browser/copy_job.h"
#include "logic/browser/private_temp_folder.h"
#include "logic/browser/vault_browser.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

// A row's identity: the entry's name, as the commands join it to the shown folder.
constexpr int kNameRole = Qt::UserRole;
// Whether the entry is a folder, stored as a bool beside the name on column 0 of each row.
constexpr int kIsDirRole = Qt::UserRole + 1;

}  // namespace

// Sets up the browser. It creates the desktop helper, hooks the model's lock callback and finds
// the widgets by object name. It connects each button, and its menu item, to one handler, then
// applies the start state: no message, and the commands set for an empty selection.
void MainWindow::WireBrowser() {
  // The window owns the desktop helper through the unique_ptr; desktop is a plain pointer to the
  // same object, used by the commands.
  qtDesktop = std::make_unique<QtDesktop>(this);
  desktop = qtDesktop.get();
  // The model's locking callback is routed to OnVaultLocking with the id of the vault concerned.
  model.onLocking = [this](const std::string& id) { OnVaultLocking(id); };

  FolderPathText = findChild<QLabel*>("FolderPathText");
  BrowserMessage = findChild<QLabel*>("BrowserMessage");
  GoUpButton = findChild<QPushButton*>("GoUpButton");
  ExportButton = findChild<QPushButton*>("ExportButton");
  DeleteButton = findChild<QPushButton*>("DeleteButton");
  RenameButton = findChild<QPushButton*>("RenameButton");
  PropertiesButton = findChild<QPushButton*>("PropertiesButton");

  // Connects a button, and the named menu item if there is one, to the same member function; a
  // null menuItem means the command has a button only.
  const auto on = [this](const char* button, const char* menuItem, void (MainWindow::*handler)()) {
    const auto run = [this, handler] { (this->*handler)(); };
    connect(findChild<QPushButton*>(button), &QPushButton::clicked, this, run);
    if (menuItem != nullptr) connect(Command(menuItem), &QAction::triggered, this, run);
  };
  on("GoUpButton", nullptr, &MainWindow::GoUpFolder);
  on("RefreshBrowserButton", nullptr, &MainWindow::RefreshBrowser);
  on("ImportButton", "ImportMenuItem", &MainWindow::ImportFilesAsync);
  on("ImportFolderButton", "ImportFolderMenuItem", &MainWindow::ImportFolderAsync);
  on("ExportButton", "ExportMenuItem", &MainWindow::ExportSelectedAsync);
  on("NewFolderButton", "NewFolderMenuItem", &MainWindow::NewFolderAsync);
  on("RenameButton", "RenameMenuItem", &MainWindow::RenameSelectedAsync);
  on("DeleteButton", "DeleteMenuItem", &MainWindow::DeleteSelectedAsync);
  on("PropertiesButton", "PropertiesMenuItem", &MainWindow::ShowPropertiesAsync);
  // The size and time columns take what their texts need; the name column the rest.
  for (int column : {1, 2}) FileList->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  // The size column's heading is aligned right to match the size cells set in ListBrowserFolder.
  FileList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  SetBrowserMessage({});
  // A double click acts through the current selection, and OpenSelectedItemAsync does nothing
  // unless exactly one row is selected.
  connect(FileList, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelectedItemAsync(); });
  // With no rows yet, this disables the selection buttons and updates the menu.
  OnFileSelectionChanged();
}

void MainWindow::OnVaultLocking(const std::string& id) {
  // Only a copy running for the vault that is locking is told to stop; a copy for another vault
  // runs on.
  if (copyJob != nullptr && copyVaultId == id) copyJob->Stop();
  // Drops the vault's entry in openCopies, if any; erasing an id that is not there does nothing.
  openCopies.erase(id);
}

// Null when the selected vault has no session, as when it is locked or nothing is selected; every
// browser command checks this before touching the vault.
kx_fs* MainWindow::OpenVaultFs() const {
  const auto found = model.sessions.find(selectedVaultId);
  return found == model.sessions.end() ? nullptr : found->second->fs;
}

// Names are joined to browserFolder, so a row's name only means something for the folder currently
// listed.
std::string MainWindow::PathOf(const std::string& name) const { return CorbalantApp::JoinVaultPath(browserFolder, name); }

// A relisting asked for by a command: it clears the message and the failure mark first, so a
// listing that fails again sets both anew.
void MainWindow::RefreshBrowser() {
  SetBrowserMessage({});
  browserListFailed = false;
  ListBrowserFolder();
}

void MainWindow::ListBrowserFolder() {
  kx_fs* fs = OpenVaultFs();
  // Cleared before the check, so a vault with no session leaves an empty list rather than a stale
  // one.
  FileList->clear();
  if (fs == nullptr) return;
  FolderPathText->setText(ToQString(browserFolder));
  GoUpButton->setEnabled(CorbalantApp::CanGoUp(browserFolder));

  std::vector<CorbalantApp::BrowserItem> items;
  // Read first: a change while the folder is listed moves it past this, and the next tick lists again.
  browserListedChanges = kx_fs_change_count(fs);
  // Nonzero is a failure. The list then stays empty, and the mark lets the next successful listing
  // in RefreshBrowserIfChanged clear this message.
  const int listed = CorbalantApp::ListVaultFolder(fs, browserFolder, items);
  if (listed != 0) {
    SetBrowserMessage(CorbalantApp::FailureText(CorbalantApp::texts::kListFailed, CorbalantApp::LastFailureReason()));
    browserListFailed = true;
    return;
  }
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  QList<QTreeWidgetItem*> rows;
  for (const CorbalantApp::BrowserItem& item : items) {
    const CorbalantApp::BrowserRow row = CorbalantApp::MakeBrowserRow(item);
    auto* line = new QTreeWidgetItem({ToQString(row.name), ToQString(row.sizeText), ToQString(row.timeText)});
    line->setIcon(0, row.glyph == CorbalantApp::kFolderGlyph ? folderIcon : fileIcon);
    // The raw entry name, not row.name: commands join this to the folder, while row.name is only
    // the text shown.
    line->setData(0, kNameRole, ToQString(item.name));
    line->setData(0, kIsDirRole, item.isDir);
    line->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    line->setToolTip(0, ToQString(row.name));
    rows.append(line);
  }
  FileList->addTopLevelItems(rows);
  // The clear dropped any selection, so the selection commands are set again.
  OnFileSelectionChanged();
}

// Relists only when the browser shows the selected vault and the change counter has moved since
// the last listing. Because the rows are rebuilt as new items, the current row, the selection and
// the scroll position are saved by name first and put back afterwards.
void MainWindow::RefreshBrowserIfChanged() {
  kx_fs* fs = OpenVaultFs();
  // browserVaultId differs just after another vault is selected; ShowOpenDetails relists in that
  // case.
  if (fs == nullptr || browserVaultId != selectedVaultId || kx_fs_change_count(fs) == browserListedChanges) return;
  const QString current = FileList->currentItem() != nullptr ? FileList->currentItem()->data(0, kNameRole).toString() : QString();
  const std::vector<std::string> selected = SelectedItemNames();
  const int scrolled = FileList->verticalScrollBar()->value();
  // A message of the user's last command stays; one about a listing goes with the next that succeeds.
  const bool hadListFailure = browserListFailed;
  ListBrowserFolder();
  if (hadListFailure && !browserListFailed) SetBrowserMessage({});
  for (int i = 0; i < FileList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = FileList->topLevelItem(i);
    const QString name = row->data(0, kNameRole).toString();
    // NoUpdate moves the current row without touching the selection, which the next line sets.
    if (name == current) FileList->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    // Each row ends up selected exactly when its name was among the saved ones, so an entry
    // removed or renamed meanwhile simply drops out of the selection.
    row->setSelected(std::find(selected.begin(), selected.end(), ToUtf8(name)) != selected.end());
  }
  // Set after the new rows exist; if the list is now shorter, the scroll bar clamps the value to
  // its range.
  FileList->verticalScrollBar()->setValue(scrolled);
}

void MainWindow::SetBrowserMessage(const std::string& text) {
  BrowserMessage->setText(ToQString(text));
  // An empty line takes no room from the list.
  BrowserMessage->setVisible(!text.empty());
}

void MainWindow::GoUpFolder() {
  // At the root CanGoUp is false, and nothing happens.
  if (!CorbalantApp::CanGoUp(browserFolder)) return;
  browserFolder = CorbalantApp::ParentVaultFolder(browserFolder);
  RefreshBrowser();
}

std::vector<std::string> MainWindow::SelectedItemNames() const {
  std::vector<std::string> names;
  // The raw names from kNameRole, in the order selectedItems returns the rows.
  for (const QTreeWidgetItem* row : FileList->selectedItems()) names.push_back(ToUtf8(row->data(0, kNameRole).toString()));
  return names;
}

void MainWindow::OnFileSelectionChanged() {
  // Export and delete share one state, and rename and properties share another, both taken from
  // the count of selected rows.
  const CorbalantApp::SelectionCommandStates states =
      CorbalantApp::BrowserButtonStates(static_cast<size_t>(FileList->selectedItems().size()));
  ExportButton->setEnabled(states.exportAndDelete);
  DeleteButton->setEnabled(states.exportAndDelete);
  RenameButton->setEnabled(states.renameAndProperties);
  PropertiesButton->setEnabled(states.renameAndProperties);
  // The menu items follow the selection through UpdateCommandStates.
  UpdateCommandStates();
}

}  // namespace CorbalantApp
