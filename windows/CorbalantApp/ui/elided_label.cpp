#include "ui/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace CorbalantApp {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  QLabel::setWordWrap(false);
  // Whatever width the pane gives, and one line high.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  QLabel::setText(text);
  Elide();
}

void ElidedLabel::Elide() {
  const QString whole = text();
  shown_ = fontMetrics().elidedText(whole, Qt::ElideRight, contentsRect().width() - 2 * margin());
  setToolTip(shown_ == whole ? QString() : whole);
  update();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                        palette(), isEnabled(), shown_, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

// The style sheet sets the font and the padding once the label is polished.
void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Elide();
}

}  // namespace CorbalantApp
