#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QComboBox>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include "kxwin.h"
#include "logic/auto_lock.h"
#include "logic/drive_letters.h"
#include "logic/file_association_offer.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "logic/vault_list_lines.h"
#include "logic/window_geometry.h"
#include "platform/file_association.h"
#include "platform/logind_listener.h"
#include "platform/mount_points.h"
#include "platform/qt_timer.h"
#include "ui/audit_dialog.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

// The offer waits this long after start, so the window is on screen before it asks.
constexpr int kAssociationOfferDelayMs = 300;

}  // namespace

MainWindow::MainWindow(HostServices& hostServices, const Clock& wallClock, QWidget* parent)
    : QMainWindow(parent), host(hostServices), clock(wallClock), model(hostServices, wallClock) {
  InitializeComponent();
  WireUnlockControls();
  WireBrowser();
  PlaceOnScreen();

  captureGuardActive = kxwin_capture_guard(static_cast<uintptr_t>(winId()), model.settings.captureGuard ? 1 : 0) == 1;
  // What the user must know of the program's own files and of the audit log comes first.
  std::string startNotice = model.TakeNotices();
  for (const std::string& more :
       {AuditStartNotice(model.auditStatus),
        std::string(model.settings.captureGuard && !captureGuardActive ? texts::kCaptureGuardUnavailable : "")}) {
    if (!more.empty()) startNotice += (startNotice.empty() ? "" : " ") + more;
  }
  SetStatus(startNotice);
  startNoticeWrite = statusWrites;
  // Later notices are said once the action at hand is done: after the text that action put in the
  // status line, or in place of an older one.
  model.onNotice = [this] {
    QTimer::singleShot(0, this, [this, since = statusWrites] { ShowNotices(statusWrites != since); });
  };

  OfferFreeDriveLetters();
  DetectWinFsp();
  ShowAuditLine(AuditChainText, AuditSettingsLine(model.auditChainOk, model.auditStatus));

  timer = std::make_unique<QtTimer>();
  autoLock = std::make_unique<AutoLock>(model, *timer, [this] {
    RefreshVaultList();
    RefreshDetails();
    RefreshBrowserIfChanged();
  });
  logind = LogindListener::ForSystemBus(this);
  connect(logind, &LogindListener::sleeping, this, [this] { autoLock->OnSleep(); });
  connect(logind, &LogindListener::sessionLocked, this, [this] { autoLock->OnSessionLock(); });

  RefreshVaultList();
  RefreshDetails();

  if (ShouldOfferFileAssociation(ToUtf8(QCoreApplication::applicationFilePath()), ToUtf8(QDir::tempPath()),
                                 model.settings.fileAssocAsked)) {
    // With the window as context, the offer is dropped when the window goes first.
    QTimer::singleShot(kAssociationOfferDelayMs, this, [this] { PromptFileAssociationAsync(); });
  }
}

MainWindow::~MainWindow() {
  // The lists outlive this object's members; their signals must not reach the window any more.
  VaultList->blockSignals(true);
  FileList->blockSignals(true);
  if (logind != nullptr) logind->disconnect(this);
  // The model outlives this object's members and locks every vault as it goes.
  model.onLocking = nullptr;
  model.onNotice = nullptr;
  autoLock.reset();
  timer.reset();
}

void MainWindow::PlaceOnScreen() {
  const QScreen* display = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (display == nullptr) return;
  const QRect work = display->availableGeometry();
  // Qt measures in device-independent pixels: the display's scale is already applied.
  const WindowRect r = CenteredWindowRect({work.x(), work.y(), work.width(), work.height()}, 1.0);
  setGeometry(r.x, r.y, r.width, r.height);
}

void MainWindow::OfferFreeDriveLetters() {
  offeredDrives = FreeDriveLetters(RuntimeDir(), IsMountFolderInUse);
  for (const std::string& drive : offeredDrives) {
    DriveCombo->addItem(ToQString(drive));
    DefaultDriveCombo->addItem(ToQString(drive));
  }
  if (DriveCombo->count() > 0) DriveCombo->setCurrentIndex(0);
}

void MainWindow::SetStatus(const std::string& text) {
  StatusText->setText(ToQString(text));
  FitStatusLine();
  ++statusWrites;
}

void MainWindow::SetFailureStatus(StatusAction action, const std::string& text, const std::string& lead) {
  SetStatus(lead + (lead.empty() || text.empty() ? "" : " ") + text);
  failedAction = text.empty() ? StatusAction::None : action;
  failureShown = ToQString(text);
}

void MainWindow::ClearFailureOf(StatusAction action) {
  if (failedAction != action) return;
  failedAction = StatusAction::None;
  QString shown = StatusText->text();
  const qsizetype at = shown.indexOf(failureShown);
  // Another text has taken the line meanwhile: the failure is no longer shown.
  if (at < 0) return;
  qsizetype from = at, to = at + failureShown.size();
  // With the space that parted it from what else the line says.
  if (from > 0 && shown[from - 1] == ' ')
    --from;
  else if (to < shown.size() && shown[to] == ' ')
    ++to;
  shown.remove(from, to - from);
  SetStatus(ToUtf8(shown));
}

// A line longer than the window (a file set aside at start, with where it is now) wraps rather
// than being cut; a short one keeps the status bar one line high.
void MainWindow::FitStatusLine() {
  const int room = width() - 2 * StatusText->fontMetrics().height();
  const bool wrap = StatusText->fontMetrics().horizontalAdvance(StatusText->text()) > room;
  StatusText->setWordWrap(wrap);
  // A wrapped label asks for the height of a narrower guess; it needs only what its lines take.
  StatusText->setMaximumHeight(wrap ? StatusText->heightForWidth(room) : QWIDGETSIZE_MAX);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitStatusLine();
}

void MainWindow::ShowNotices(bool afterShownText) {
  const std::string notices = model.TakeNotices();
  if (notices.empty()) return;
  const std::string shown = ToUtf8(StatusText->text());
  // The start's own notice is not replaced before the user has done anything.
  const bool after = afterShownText || statusWrites == startNoticeWrite;
  SetStatus(after && !shown.empty() ? shown + " " + notices : notices);
}

void MainWindow::RefreshVaultList() {
  std::vector<std::string> lines;
  lines.reserve(model.vaults.size());
  for (const VaultEntry& entry : model.vaults) {
    lines.push_back(VaultListLine(model.sessions.count(entry.id) != 0, entry.name));
  }

  // Clearing the list fires the selection handler, which empties the selection; selecting the
  // entry again below fires it once more and restores it.
  const std::string wanted = selectedVaultId;
  if (lines != vaultLines) {
    vaultLines = std::move(lines);
    VaultList->clear();
    // A name too long for the list is cut there; its item's tooltip carries it whole.
    for (size_t i = 0; i < vaultLines.size(); ++i) {
      auto* item = new QListWidgetItem(ToQString(vaultLines[i]));
      item->setToolTip(ToQString(model.vaults[i].name));
      VaultList->addItem(item);
    }
  }
  for (size_t i = 0; i < model.vaults.size(); ++i) {
    if (model.vaults[i].id == wanted && VaultList->currentRow() != static_cast<int>(i)) {
      VaultList->setCurrentRow(static_cast<int>(i));
    }
  }
}

void MainWindow::OnVaultSelectionChanged() {
  const int i = VaultList->currentRow();
  selectedVaultId = i >= 0 && i < static_cast<int>(model.vaults.size()) ? model.vaults[i].id : std::string();
  RefreshDetails();
}

void MainWindow::OpenVaultFile(const std::string& path) {
  if (const std::string refused = model.AddExistingVault(path); !refused.empty()) {
    // At start, after what the start had to say.
    SetFailureStatus(StatusAction::AddVault, refused,
                     statusWrites == startNoticeWrite ? ToUtf8(StatusText->text()) : std::string());
    return;
  }
  ClearFailureOf(StatusAction::AddVault);
  const std::string absolute = AbsolutePath(path);
  for (const VaultEntry& entry : model.vaults) {
    if (entry.path == absolute) selectedVaultId = entry.id;
  }
  RefreshVaultList();
  RefreshDetails();
  PasswordInput->setFocus(Qt::OtherFocusReason);
}

void MainWindow::OnTimerTick() { autoLock->OnTimerTick(); }

void MainWindow::PromptFileAssociationAsync() {
  const std::optional<std::string> status = OfferFileAssociation(
      [this] {
        model.settings.fileAssocAsked = true;
        model.SaveSettings();
      },
      *this, [] { return RegisterFileAssociation(ToUtf8(QCoreApplication::applicationFilePath())); });
  if (status) SetStatus(*status);
}

}  // namespace CorbalantApp
