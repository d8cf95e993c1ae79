// Lets a list of one-line items cut each to the list's width, ending in "…" (the item's tooltip
// carries the whole text), instead of widening the list's content to its longest item and giving
// it a horizontal scroll bar.
#pragma once

#include <QStyledItemDelegate>

class QListView;

namespace CorbalantApp {

class ElidingItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Becomes the list's delegate (owned by it) and lays the list out again whenever its width changes.
  static void Install(QListView* list);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ElidingItemDelegate(QListView* list);

  QListView* list_;
  QWidget* viewport_;  // the list's, as it was when installed
};

}  // namespace CorbalantApp
