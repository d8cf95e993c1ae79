// The frame the vault dialogs share: a heading, the content, and a row of buttons at the bottom.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace CorbalantApp {

class DialogFrame : public QDialog {
  Q_OBJECT

 public:
  DialogFrame(const char* objectName, const char* title, QWidget* parent);

 protected:
  // The content goes here, between the heading and the buttons.
  QVBoxLayout* Body() const { return body_; }
  // Adds a button to the bottom row; the first primary one is the default (Enter).
  QPushButton* AddButton(const char* caption, bool primary = false);
  // A password box with the given object name.
  static QLineEdit* PasswordBox(const char* objectName);
  // A red line for a validation or failure message, empty and hidden until it has one.
  static QLabel* ErrorLine(const char* objectName);
  // Takes the height the content needs after part of it was hidden: a window grows by itself
  // when its content needs more room, but keeps a blank gap when content goes.
  void FitHeight();

 private:
  QVBoxLayout* body_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
};

// Shows the message in an error line, or hides the line when it is empty.
void ShowError(QLabel* line, const std::string& message);

}  // namespace CorbalantApp
