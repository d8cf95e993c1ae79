#include "ui/switch_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace CorbalantApp {

namespace {

// Room between the knob and the edge of the track.
constexpr qreal kKnobInset = 2.5;

}  // namespace

SwitchBox::SwitchBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setProperty("role", "switch");
}

void SwitchBox::SetKnobColor(const QColor& color) {
  knobColor_ = color;
  update();
}

void SwitchBox::paintEvent(QPaintEvent* event) {
  // The style draws the track and the text; the knob goes on top.
  QCheckBox::paintEvent(event);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRectF track = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  const qreal diameter = track.height() - 2 * kKnobInset;
  if (diameter <= 0) return;
  const qreal left = isChecked() ? track.right() - kKnobInset - diameter : track.left() + kKnobInset;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(knobColor_);
  painter.drawEllipse(QRectF(left, track.top() + kKnobInset, diameter, diameter));
}

}  // namespace CorbalantApp
