#include "ui/file_picker.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>

#include "logic/texts.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

enum Column { kNameColumn, kSizeColumn, kTypeColumn, kDateColumn };
constexpr QSize kPickerSize(820, 520);

// Qt writes the picker's sizes and dates in the system's locale and names a folder in English; the
// program's locale, Chinese, speaks for them instead.
class ChineseDetails final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr) return QIdentityProxyModel::data(index, role);
    const QModelIndex file = mapToSource(index);
    const QLocale locale;
    switch (index.column()) {
      case kSizeColumn:
        return files->isDir(file) ? QString() : locale.formattedDataSize(files->size(file));
      case kTypeColumn:
        return files->isDir(file) ? ToQString(texts::kFolderType) : QIdentityProxyModel::data(index, role);
      case kDateColumn:
        return locale.toString(files->lastModified(file), QLocale::ShortFormat);
      default:
        return QIdentityProxyModel::data(index, role);
    }
  }
};

}  // namespace

void PrepareFilePicker(QFileDialog& picker) {
  picker.setOption(QFileDialog::DontUseNativeDialog);
  picker.setProxyModel(new ChineseDetails(&picker));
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
