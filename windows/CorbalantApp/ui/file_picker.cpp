#include "ui/file_picker.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace CorbalantApp {

namespace {

constexpr int kNameColumn = 0;  // then size, type and date modified
constexpr QSize kPickerSize(820, 520);

}  // namespace

void PrepareFilePicker(QFileDialog& picker) {
  picker.setOption(QFileDialog::DontUseNativeDialog);
  // Qt sizes the columns for short English texts; a date in another format is cut. The details
  // take the width they need and the name the rest.
  if (auto* details = picker.findChild<QTreeView*>()) {
    details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    details->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
  }
  picker.resize(kPickerSize);
}

QStringList RunFilePicker(QFileDialog& picker) {
  if (picker.exec() != QDialog::Accepted) return {};
  return picker.selectedFiles();
}

}  // namespace CorbalantApp
