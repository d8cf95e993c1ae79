#include "ui/dialog_frame.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace CorbalantApp {

QDialog* NewDialogFrame(QWidget* window, const char* name, QLabel*& title) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName(name);
  dialog->setModal(true);
  dialog->setMinimumWidth(440);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(12);
  title = new QLabel;
  title->setWordWrap(true);
  title->setProperty("role", "dialogTitle");
  layout->addWidget(title);
  return dialog;
}

QDialogButtonBox* AddDialogButtons(QDialog* dialog, const char* ok, const char* cancel) {
  auto* buttons = new QDialogButtonBox;
  QPushButton* primary = buttons->addButton(QString::fromUtf8(ok), QDialogButtonBox::AcceptRole);
  primary->setProperty("role", "primary");
  primary->setDefault(true);
  if (cancel != nullptr) buttons->addButton(QString::fromUtf8(cancel), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  dialog->layout()->addWidget(buttons);
  return buttons;
}

}  // namespace CorbalantApp
