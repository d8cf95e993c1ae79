/*
 * Shows a modal copy progress with a bar of 1000 steps and a line of bytes done out of the total;
 * the caller feeds SetBytesDone and listens for cancelRequested. The window hints give a title bar
 * without a close button, and reject is empty, so only the caller closes it.
 */
#include "ui/copy_progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "logic/browser/browser_messages.h"
#include "logic/texts.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

constexpr int kBarSteps = 1000;

}  // namespace

CopyProgressDialog::CopyProgressDialog(QWidget* parent, const QString& label, uint64_t totalBytes)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), totalBytes_(std::max<uint64_t>(totalBytes, 1)) {
  setObjectName("CopyProgressDialog");
  setWindowTitle(label);
  setModal(true);
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(12);
  auto* title = new QLabel(label);
  title->setProperty("role", "dialogTitle");
  bar_ = new QProgressBar;
  bar_->setRange(0, kBarSteps);
  bar_->setTextVisible(false);
  amount_ = new QLabel;
  amount_->setProperty("role", "muted");
  auto* cancel = new QPushButton(ToQString(texts::kCancel));
  cancel->setObjectName("CopyCancelButton");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, [this, cancel] {
    // The button is disabled at once, so the signal can go out only once.
    cancel->setEnabled(false);
    emit cancelRequested();
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  layout->addWidget(title);
  layout->addWidget(bar_);
  layout->addWidget(amount_);
  layout->addLayout(buttons);
  SetBytesDone(0);
}

void CopyProgressDialog::SetBytesDone(uint64_t bytesDone) {
  // Bytes are clamped to the total, then scaled to the bar's steps: 3 MiB done of 4 MiB gives 3 *
  // 1000 / 4 = 750.
  const uint64_t done = std::min(bytesDone, totalBytes_);
  bar_->setValue(static_cast<int>(done * kBarSteps / totalBytes_));
  amount_->setText(ToQString(CorbalantApp::CopyProgressText(done, totalBytes_)));
}

}  // namespace CorbalantApp
