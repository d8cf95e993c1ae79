// The properties of one entry of the in-vault browser: its path, kind, size, times and read-only
// flag, one line each.
#pragma once

#include <QDialog>

class QLabel;

namespace CorbalantApp {

class PropertiesDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit PropertiesDialog(QWidget* parent);

  void SetText(const QString& title, const QString& text);

 private:
  QLabel* title_;
  QLabel* text_;
};

}  // namespace CorbalantApp
