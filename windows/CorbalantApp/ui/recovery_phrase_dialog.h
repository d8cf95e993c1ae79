// Shows a new recovery phrase once: numbered words to copy out by hand, and the whole phrase on
// one line that can be selected and copied. Every copy the dialog made is emptied when it closes.
#pragma once

#include <string>
#include <vector>

#include "ui/dialog_frame.h"

namespace CorbalantApp {

class RecoveryPhraseDialog final : public DialogFrame {
  Q_OBJECT

 public:
  explicit RecoveryPhraseDialog(QWidget* parent);

  // Fills the dialog; Forget empties it again.
  void Show(const std::string& phrase);
  void Forget();

 private:
  std::vector<QLabel*> words_;
  QLineEdit* line_ = nullptr;
};

}  // namespace CorbalantApp
