// The frame every dialog of the window shares: a heading, the content, and the buttons at the end.
#pragma once

class QDialog;
class QDialogButtonBox;
class QLabel;
class QWidget;

namespace CorbalantApp {

// A modal dialog of the window named name, with an empty heading label in title.
QDialog* NewDialogFrame(QWidget* window, const char* name, QLabel*& title);
// Appends the buttons: ok is the default (accepted), cancel (optional) rejects the dialog.
QDialogButtonBox* AddDialogButtons(QDialog* dialog, const char* ok, const char* cancel);

}  // namespace CorbalantApp
