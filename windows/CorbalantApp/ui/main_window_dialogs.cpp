// The three modal questions of the window and the check of a typed name.
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "logic/name_check.h"
#include "logic/texts.h"
#include "ui/main_window.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {
// The message box's text area: about the dialog's width, between two and about fifteen lines high.
constexpr int kMessageTextWidth = 500;
constexpr int kMessageTextPadding = 24;
constexpr int kMessageMinHeight = 60;
constexpr int kMessageMaxHeight = 320;
}  // namespace

bool MainWindow::RunModal(QDialog* dialog) {
  if (dialogOpen) return false;
  dialogOpen = true;
  // exec() runs a nested event loop: timers, and the locks they trigger, go on meanwhile.
  const int result = dialog->exec();
  dialogOpen = false;
  return result == QDialog::Accepted;
}

bool MainWindow::ConfirmAsync(const std::string& title, const std::string& text) {
  auto dialog = std::make_unique<QDialog>(this);
  dialog->setObjectName("ConfirmDialog");
  dialog->setWindowTitle(ToQString(title));
  dialog->setMinimumWidth(440);
  auto* layout = new QVBoxLayout(dialog.get());
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(12);
  auto* heading = new QLabel(ToQString(title));
  heading->setProperty("role", "dialogTitle");
  auto* body = new QLabel(ToQString(text));
  body->setWordWrap(true);
  layout->addWidget(heading);
  layout->addWidget(body);
  // Neither button is the default, so Enter alone does not say yes (a button box would make
  // its first button the default).
  auto* yes = new QPushButton(ToQString(texts::kOk));
  yes->setProperty("role", "primary");
  auto* no = new QPushButton(ToQString(texts::kCancel));
  for (QPushButton* button : {yes, no}) button->setAutoDefault(false);
  connect(yes, &QPushButton::clicked, dialog.get(), &QDialog::accept);
  connect(no, &QPushButton::clicked, dialog.get(), &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(yes);
  buttons->addWidget(no);
  layout->addLayout(buttons);
  return RunModal(dialog.get());
}

void MainWindow::ShowMessageAsync(const std::string& title, const std::string& text) {
  InfoDialog->setWindowTitle(ToQString(title));
  InfoTitle->setText(ToQString(title));
  InfoText->setPlainText(ToQString(text));
  // A short message gets a short box; a long one (a summary, a policy text) scrolls.
  const QRect bounds = QFontMetrics(InfoText->font())
                           .boundingRect(QRect(0, 0, kMessageTextWidth, kMessageMaxHeight),
                                         Qt::TextWordWrap, InfoText->toPlainText());
  InfoText->setFixedHeight(std::clamp(bounds.height() + kMessageTextPadding, kMessageMinHeight, kMessageMaxHeight));
  InfoDialog->adjustSize();
  RunModal(InfoDialog);
  InfoText->clear();
}

std::string MainWindow::PromptTextAsync(const std::string& title, const std::string& initial) {
  if (dialogOpen) return {};
  NameDialog->setWindowTitle(ToQString(title));
  NameTitle->setText(ToQString(title));
  NameInput->setText(ToQString(initial));
  NameInput->selectAll();
  NameError->clear();
  promptText.clear();
  return RunModal(NameDialog) ? promptText : std::string();
}

void MainWindow::OnNameDialogPrimaryClick() {
  const std::string name = ToUtf8(NameInput->text());
  if (!IsAcceptableName(name)) {
    NameError->setText(ToQString(texts::kNameRefused));
    return;  // the dialog stays open
  }
  promptText = name;
  NameDialog->accept();
}

}  // namespace CorbalantApp
