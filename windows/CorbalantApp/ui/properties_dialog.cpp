/*
 * A modal dialog with a wrapped heading and a wrapped body text above a Close button that accepts.
 * SetText uses one title for both the window title and the heading, replaces the body, and refits
 * the dialog.
 */
#include "ui/properties_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/texts.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

PropertiesDialog::PropertiesDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("PropertiesDialog");
  setModal(true);
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(14);
  title_ = new QLabel;
  title_->setProperty("role", "dialogTitle");
  title_->setWordWrap(true);
  text_ = new QLabel;
  text_->setObjectName("PropertiesText");
  text_->setWordWrap(true);
  // The text can be selected and copied with the mouse, but not edited.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setProperty("role", "properties");
  auto* buttons = new QDialogButtonBox;
  QPushButton* close = buttons->addButton(ToQString(texts::kClose), QDialogButtonBox::AcceptRole);
  close->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(title_);
  layout->addWidget(text_);
  // The stretch takes up extra height, so the button stays at the bottom.
  layout->addStretch(1);
  layout->addWidget(buttons);
}

void PropertiesDialog::SetText(const QString& title, const QString& text) {
  setWindowTitle(title);
  title_->setText(title);
  text_->setText(text);
  // The dialog is refitted on every call, since the text's length changes from one entry to the
  // next.
  adjustSize();
}

}  // namespace CorbalantApp
