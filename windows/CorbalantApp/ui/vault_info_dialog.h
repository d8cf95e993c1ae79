// The vault information dialog: the summary of an unlocked vault and its six key actions. A click
// on an action closes the dialog and reports the action's tag; the window starts it afterwards.
#pragma once

#include <string>

#include "ui/dialog_frame.h"

namespace CorbalantApp {

class VaultSummaryDialog final : public DialogFrame {
  Q_OBJECT

 public:
  explicit VaultSummaryDialog(QWidget* parent);

  void ShowSummary(const std::string& summary, bool tpmAvailable);

  QLabel* VaultInfoText = nullptr;
  QPushButton* BindDeviceButton = nullptr;

 signals:
  void actionClicked(const std::string& tag);
};

}  // namespace CorbalantApp
