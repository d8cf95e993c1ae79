// The image preview of the in-vault browser: the picture, scaled down to fit the screen, under the
// file's name.
#pragma once

#include <QDialog>

class QImage;
class QLabel;

namespace CorbalantApp {

class PreviewDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit PreviewDialog(QWidget* parent);

  void SetImage(const QString& name, const QImage& image);
  // Drops the picture once the dialog has closed: it is plaintext of the vault.
  void Clear();

 private:
  QLabel* title_;
  QLabel* image_;
};

}  // namespace CorbalantApp
