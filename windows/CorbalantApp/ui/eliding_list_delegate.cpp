#include "ui/eliding_list_delegate.h"

#include <QEvent>
#include <QListView>

#include <algorithm>

namespace CorbalantApp {

ElidingItemDelegate::ElidingItemDelegate(QListView* list)
    : QStyledItemDelegate(list), list_(list), viewport_(list->viewport()) {}

void ElidingItemDelegate::Install(QListView* list) {
  auto* delegate = new ElidingItemDelegate(list);
  list->setItemDelegate(delegate);
  list->setTextElideMode(Qt::ElideRight);
  list->setWordWrap(false);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  delegate->viewport_->installEventFilter(delegate);
}

// No wider than the list shows: the view then elides the text to that width.
QSize ElidingItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(std::min(size.width(), list_->viewport()->width()));
  return size;
}

// The list keeps the item sizes of its last layout; a new width needs a new one. Only the viewport
// is watched here: the delegate edits nothing, so no event is its editors'. The list is not asked
// anything else: its viewport's last events come while the list is being destroyed.
bool ElidingItemDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::Resize)
    QMetaObject::invokeMethod(list_, &QAbstractItemView::doItemsLayout, Qt::QueuedConnection);
  return false;
}

}  // namespace CorbalantApp
