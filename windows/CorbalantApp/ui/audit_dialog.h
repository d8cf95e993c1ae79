// The audit viewer's controls. The window fills the list (audit_dialog.cpp).
#pragma once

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

}  // namespace CorbalantApp
