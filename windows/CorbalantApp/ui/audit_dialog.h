// The audit viewer's controls. The window fills the list (audit_dialog.cpp).
#pragma once

#include "logic/audit_status.h"
#include "ui/dialog_frame.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace CorbalantApp {

class AuditLogDialog final : public DialogFrame {
 public:
  explicit AuditLogDialog(QWidget* parent);

  QLabel* chainText = nullptr;
  QPushButton* refreshButton = nullptr;
  QTreeWidget* list = nullptr;  // time, event, container, detail
};

// Shows a line on the audit log's state, set off as a warning when the user should look into it.
void ShowAuditLine(QLabel* label, const AuditLine& line);

}  // namespace CorbalantApp
