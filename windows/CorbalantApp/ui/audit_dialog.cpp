// The audit viewer: the newest records of the audit log, newest first, and the state of its chain.
// The rows exist only while the dialog is open.
#include <QDialog>
#include <QDialogButtonBox>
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
#include "ui/dialog_frame.h"
#include "ui/main_window.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

enum AuditColumn { kTime, kEvent, kContainer, kDetail };
constexpr int kColumnWidths[] = {150, 150, 80, 300};

}  // namespace

void MainWindow::BuildAuditDialog() {
  QLabel* title = nullptr;
  AuditDialog = NewDialogFrame(this, "AuditDialog", title);
  AuditDialog->setWindowTitle(ToQString(texts::kAuditTitle));
  AuditDialog->resize(760, 540);
  title->setText(ToQString(texts::kAuditTitle));

  AuditDialogChainText = new QLabel;
  AuditDialogChainText->setObjectName("AuditDialogChainText");
  AuditDialogChainText->setProperty("role", "muted");
  auto* refresh = new QPushButton(ToQString(texts::kRefreshCommand));
  refresh->setObjectName("AuditRefreshButton");
  refresh->setAutoDefault(false);
  connect(refresh, &QPushButton::clicked, this, [this] { LoadAuditList(); });
  auto* top = new QHBoxLayout;
  top->addWidget(AuditDialogChainText, 1);
  top->addWidget(refresh);

  AuditList = new QTreeWidget;
  AuditList->setObjectName("AuditList");
  AuditList->setRootIsDecorated(false);
  AuditList->setUniformRowHeights(true);
  AuditList->setSelectionMode(QAbstractItemView::SingleSelection);
  AuditList->setTextElideMode(Qt::ElideRight);
  AuditList->setHeaderLabels({ToQString(texts::kAuditTimeColumn), ToQString(texts::kAuditEventColumn),
                              ToQString(texts::kAuditContainerColumn), ToQString(texts::kAuditDetailColumn)});
  for (int column = kTime; column <= kDetail; ++column) AuditList->setColumnWidth(column, kColumnWidths[column]);
  AuditList->header()->setStretchLastSection(true);

  auto* layout = static_cast<QVBoxLayout*>(AuditDialog->layout());
  layout->addLayout(top);
  layout->addWidget(AuditList, 1);
  connect(AddDialogButtons(AuditDialog, texts::kClose, nullptr), &QDialogButtonBox::accepted, AuditDialog,
          &QDialog::accept);
}

void MainWindow::LoadAuditList() {
  AuditList->clear();
  const std::vector<AuditRow> rows = LoadAuditRows(model);
  AuditDialogChainText->setText(ToQString(model.auditChainOk ? texts::kAuditDialogChainOk : texts::kAuditDialogChainBroken));
  AuditDialogChainText->setProperty("role", model.auditChainOk ? "muted" : "warning");
  AuditDialogChainText->style()->polish(AuditDialogChainText);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSizeF(AuditList->font().pointSizeF());
  QList<QTreeWidgetItem*> items;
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
  AuditList->clear();
}

}  // namespace CorbalantApp
