/*
 * Builds the modal frame the vault dialogs share: a vertical layout holding a styled heading, a
 * body that takes the spare height, and a button row pushed to the right. Subclasses fill Body()
 * and call AddButton after this constructor, and they call FitHeight when content is hidden.
 */
#include "ui/dialog_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt_strings.h"

namespace CorbalantApp {

DialogFrame::DialogFrame(const char* objectName, const char* title, QWidget* parent) : QDialog(parent) {
  setObjectName(QString::fromUtf8(objectName));
  setWindowTitle(QString::fromUtf8(title));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(14);
  auto* heading = new QLabel(QString::fromUtf8(title));
  heading->setProperty("role", "dialogTitle");
  layout->addWidget(heading);
  body_ = new QVBoxLayout;
  body_->setSpacing(10);
  layout->addLayout(body_, 1);
  buttons_ = new QHBoxLayout;
  buttons_->setSpacing(8);
  // The stretch comes before every button, so the buttons sit at the right end of the row.
  buttons_->addStretch(1);
  layout->addLayout(buttons_);
}

QPushButton* DialogFrame::AddButton(const char* caption, bool primary) {
  auto* button = new QPushButton(QString::fromUtf8(caption));
  // With auto-default off, a focused button does not take over Enter from the primary one.
  button->setAutoDefault(false);
  if (primary) {
    button->setProperty("role", "primary");
    button->setDefault(true);
  }
  buttons_->addWidget(button);
  return button;
}

QLineEdit* DialogFrame::PasswordBox(const char* objectName) {
  auto* box = new QLineEdit;
  box->setObjectName(QString::fromUtf8(objectName));
  box->setEchoMode(QLineEdit::Password);
  return box;
}

QLabel* DialogFrame::ErrorLine(const char* objectName) {
  auto* line = new QLabel;
  line->setObjectName(QString::fromUtf8(objectName));
  line->setProperty("role", "error");
  line->setWordWrap(true);
  line->setVisible(false);
  return line;
}

void DialogFrame::FitHeight() {
  // Until the event loop gets to it, the dialog's layout keeps the sizes it measured for its
  // parts before they changed.
  for (QWidget* part : findChildren<QWidget*>()) {
    // Invalidates the cached size hints of every part with a layout, so activate() measures fresh
    // sizes.
    if (part->layout() != nullptr) part->updateGeometry();
  }
  layout()->activate();
  if (!isVisible()) {
    adjustSize();
    return;
  }
  // Measures the height at the current width so wrapped text counts its real lines, and keeps the
  // width unchanged.
  const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  resize(width(), std::max(needed, minimumHeight()));
}

void ShowError(QLabel* line, const std::string& message) {
  line->setText(ToQString(message));
  line->setVisible(!message.empty());
}

}  // namespace CorbalantApp
