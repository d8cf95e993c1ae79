// The file pickers are Qt's own, not the desktop's: they speak the window's language whatever the
// desktop's, and their columns fit what they show.
#pragma once

#include <QStringList>

class QFileDialog;

namespace CorbalantApp {

// Call once the picker's mode is set, before it is shown.
void PrepareFilePicker(QFileDialog& picker);
// Shows a prepared picker; the chosen paths, none when cancelled.
QStringList RunFilePicker(QFileDialog& picker);

}  // namespace CorbalantApp
