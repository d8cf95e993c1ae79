// A dialog of the window that shows one thing under a heading, with a button that closes it: the
// picture of the browser's image preview, the properties of an entry.
#pragma once

#include <QDialog>

class QLabel;

namespace CorbalantApp {

class ContentDialog final : public QDialog {
  Q_OBJECT

 public:
  // name and contentName are the object names of the dialog and of its content label.
  ContentDialog(QWidget* parent, const char* name, const char* contentName);

  void SetTitle(const QString& title);
  QLabel* Content() const { return content_; }

 private:
  QLabel* title_;
  QLabel* content_;
};

}  // namespace CorbalantApp
