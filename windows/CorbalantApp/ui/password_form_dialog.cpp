/*
 * Builds a dialog of labelled password boxes from a list of fields, with an optional warning hint
 * above them and an error line below. OK only raises primaryClicked, leaving checking and closing
 * to whoever is connected; Cancel rejects. The boxes are kept in field order, so Box(i) is the
 * i-th field.
 */
#include "ui/password_form_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/texts.h"

namespace CorbalantApp {

PasswordFormDialog::PasswordFormDialog(const char* objectName, const char* title, const char* hint,
                                       std::initializer_list<Field> fields, const char* errorName, QWidget* parent)
    : DialogFrame(objectName, title, parent) {
  setMinimumWidth(460);
  if (hint != nullptr) {
    auto* line = new QLabel(QString::fromUtf8(hint));
    line->setWordWrap(true);
    line->setProperty("role", "warning");
    Body()->addWidget(line);
  }
  auto* form = new QFormLayout;
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(10);
  // Each field becomes one form row, created by PasswordBox under the field's object name.
  for (const Field& field : fields) {
    QLineEdit* box = PasswordBox(field.objectName);
    form->addRow(QString::fromUtf8(field.label), box);
    boxes_.push_back(box);
  }
  Body()->addLayout(form);
  error_ = ErrorLine(errorName);
  Body()->addWidget(error_);
  connect(AddButton(texts::kOk, true), &QPushButton::clicked, this, &PasswordFormDialog::primaryClicked);
  connect(AddButton(texts::kCancel), &QPushButton::clicked, this, &QDialog::reject);
}

// The first box takes focus so typing can begin at once. With no fields, focus is left alone.
void PasswordFormDialog::Clear() {
  for (QLineEdit* box : boxes_) box->clear();
  ShowError("");
  if (!boxes_.empty()) boxes_.front()->setFocus();
}

void PasswordFormDialog::ShowError(const std::string& message) { CorbalantApp::ShowError(error_, message); }

}  // namespace CorbalantApp
