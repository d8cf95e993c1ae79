// The settings dialog's controls. The window fills them when the dialog opens and handles their
// changes (settings_dialog.cpp).
#pragma once

#include "ui/dialog_frame.h"

class QComboBox;
class QLabel;

namespace CorbalantApp {

class AppSettingsDialog final : public DialogFrame {
 public:
  explicit AppSettingsDialog(QWidget* parent);

  QComboBox* idleMinutes = nullptr;    // items carry their minutes as data
  QComboBox* defaultDrive = nullptr;   // filled by the window with the free letters
  QLabel* captureGuardNote = nullptr;  // says when the window cannot be kept out of captures
  QLabel* auditChain = nullptr;
  // The five switches carry their setting's object names (SettingToggles()).
};

}  // namespace CorbalantApp
