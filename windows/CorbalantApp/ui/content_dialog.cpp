/*
 * Builds a modal dialog with a word-wrapped heading, one content label the caller fills through
 * Content(), and a single Close button that accepts the dialog. SetTitle keeps the window title
 * and the heading the same.
 */
#include "ui/content_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/texts.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

ContentDialog::ContentDialog(QWidget* parent, const char* name, const char* contentName) : QDialog(parent) {
  setObjectName(name);
  setModal(true);
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(14);
  title_ = new QLabel;
  title_->setProperty("role", "dialogTitle");
  title_->setWordWrap(true);
  content_ = new QLabel;
  content_->setObjectName(contentName);
  auto* buttons = new QDialogButtonBox;
  QPushButton* close = buttons->addButton(ToQString(texts::kClose), QDialogButtonBox::AcceptRole);
  // As the default button, Close is what Enter presses.
  close->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(title_);
  layout->addWidget(content_, 1);
  layout->addWidget(buttons);
}

void ContentDialog::SetTitle(const QString& title) {
  setWindowTitle(title);
  title_->setText(title);
}

}  // namespace CorbalantApp
