// A dialog of password boxes with an error line: the change-password and the panic-password
// dialogs. The boxes are emptied before and after every showing.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "ui/dialog_frame.h"

namespace CorbalantApp {

class PasswordFormDialog final : public DialogFrame {
  Q_OBJECT

 public:
  struct Field {
    const char* objectName;
    const char* label;
  };
  // hint: a line above the boxes; may be null.
  PasswordFormDialog(const char* objectName, const char* title, const char* hint, std::initializer_list<Field> fields,
                     const char* errorName, QWidget* parent);

  // Empties every box and the error line.
  void Clear();
  QLineEdit* Box(size_t i) const { return boxes_.at(i); }
  void ShowError(const std::string& message);

 signals:
  void primaryClicked();

 private:
  std::vector<QLineEdit*> boxes_;
  QLabel* error_ = nullptr;
};

}  // namespace CorbalantApp
