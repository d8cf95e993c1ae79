/*
 * Shows one picture under its name in a modal dialog with a single Close button that accepts.
 * SetImage fits the picture into three quarters of the available screen area and resizes the
 * dialog to it. Clear drops the pixmap from the label.
 */
#include "ui/preview_dialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "logic/texts.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

// The picture takes at most this share of the screen, so the dialog and its button stay on it.
constexpr double kScreenShare = 0.75;
// The image label is at least 240 by 240, so even a tiny picture leaves a usable dialog.
constexpr int kMinimumSide = 240;

}  // namespace

PreviewDialog::PreviewDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("PreviewDialog");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(12);
  title_ = new QLabel;
  title_->setProperty("role", "dialogTitle");
  image_ = new QLabel;
  image_->setObjectName("PreviewImage");
  image_->setAlignment(Qt::AlignCenter);
  image_->setMinimumSize(kMinimumSide, kMinimumSide);
  auto* buttons = new QDialogButtonBox;
  QPushButton* close = buttons->addButton(ToQString(texts::kClose), QDialogButtonBox::AcceptRole);
  close->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(title_);
  layout->addWidget(image_, 1);
  layout->addWidget(buttons);
}

void PreviewDialog::SetImage(const QString& name, const QImage& image) {
  setWindowTitle(name);
  title_->setText(name);
  // Uses the dialog's own screen, otherwise the primary one. When neither exists, a fixed room of
  // 800 by 600 is used.
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  const QSize room = screen != nullptr ? screen->availableSize() * kScreenShare : QSize(800, 600);
  QPixmap picture = QPixmap::fromImage(image);
  // Small pictures keep their size; large ones shrink, never grow.
  if (picture.width() > room.width() || picture.height() > room.height()) {
    // For example, a 1920 by 1040 available area gives a room of 1440 by 780. A 4000 by 1000
    // picture then shrinks to 1440 by 360, keeping its aspect ratio.
    picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  image_->setPixmap(picture);
  // The dialog is refitted to each new picture's size.
  adjustSize();
}

void PreviewDialog::Clear() { image_->clear(); }

}  // namespace CorbalantApp
