// The audit viewer: the newest records of the audit log, newest first, and the state of its chain.
// The rows exist only while the dialog is open.
#include "ui/audit_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "logic/audit_rows.h"
#include "logic/texts.h"
#include "ui/main_window.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

// Column indices; kColumnWidths is indexed by them, so both must keep the same order and count.
enum AuditColumn { kTime, kEvent, kContainer, kDetail };
constexpr int kColumnWidths[] = {150, 150, 80, 300};

}  // namespace

AuditLogDialog::AuditLogDialog(QWidget* parent) : DialogFrame("AuditDialog", texts::kAuditTitle, parent) {
  resize(760, 540);
  chainText = new QLabel;
  chainText->setObjectName("AuditDialogChainText");
  chainText->setProperty("role", "muted");
  chainText->setWordWrap(true);
  refreshButton = new QPushButton(ToQString(texts::kRefreshCommand));
  refreshButton->setObjectName("AuditRefreshButton");
  // Not auto-default, so it never becomes the button Enter presses.
  refreshButton->setAutoDefault(false);
  auto* top = new QHBoxLayout;
  top->addWidget(chainText, 1);
  top->addWidget(refreshButton);

  list = new QTreeWidget;
  list->setObjectName("AuditList");
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setTextElideMode(Qt::ElideRight);
  list->setHeaderLabels({ToQString(texts::kAuditTimeColumn), ToQString(texts::kAuditEventColumn),
                         ToQString(texts::kAuditContainerColumn), ToQString(texts::kAuditDetailColumn)});
  // Each column's start width is set here; the stretch below then gives the detail column whatever
  // room is left.
  for (int column = kTime; column <= kDetail; ++column) list->setColumnWidth(column, kColumnWidths[column]);
  list->header()->setStretchLastSection(true);

  Body()->addLayout(top);
  Body()->addWidget(list, 1);
  connect(AddButton(texts::kClose, true), &QPushButton::clicked, this, &QDialog::accept);
}

void ShowAuditLine(QLabel* label, const AuditLine& line) {
  label->setText(ToQString(line.text));
  label->setProperty("role", line.warning ? "warning" : "muted");
  // Re-polishing makes the style sheet apply its rules for the changed role property; without it
  // the old look would stay.
  label->style()->polish(label);
}

void MainWindow::BuildAuditDialog() {
  auto* dialog = new AuditLogDialog(this);
  // The window keeps the dialog's controls under its own member names; the dialog has the window
  // as parent, which owns it.
  AuditDialog = dialog;
  AuditList = dialog->list;
  AuditDialogChainText = dialog->chainText;
  connect(dialog->refreshButton, &QPushButton::clicked, this, [this] { LoadAuditList(); });
}

void MainWindow::LoadAuditList() {
  // Clearing first makes a refresh replace the rows instead of adding to them.
  AuditList->clear();
  const std::vector<AuditRow> rows = LoadAuditRows(model);
  ShowAuditLine(AuditDialogChainText, AuditViewerLine(model.auditChainOk, model.auditStatus));
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A fixed-pitch font at the list's own point size, so the container column lines up without
  // looking larger than the rest.
  fixed.setPointSizeF(AuditList->font().pointSizeF());
  QList<QTreeWidgetItem*> items;
  // Items are collected and added to the list in a single call.
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const AuditRow& row : rows) {
    auto* item = new QTreeWidgetItem({ToQString(row.time), ToQString(row.event), ToQString(row.container),
                                      ToQString(row.detail)});
    item->setFont(kContainer, fixed);
    item->setToolTip(kDetail, ToQString(row.detail));
    items.push_back(item);
  }
  AuditList->addTopLevelItems(items);
}

void MainWindow::ShowAuditDialogAsync() {
  LoadAuditList();
  RunModal(AuditDialog);
  // RunModal returns once the dialog closes; the next opening loads the rows again.
  AuditList->clear();
}

}  // namespace CorbalantApp
