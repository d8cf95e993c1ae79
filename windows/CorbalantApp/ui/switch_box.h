// An on/off setting drawn as a switch: a track the style sheet colours, and a knob at the left
// when off and at the right when on, so the state reads without telling colours apart.
#pragma once

#include <QCheckBox>
#include <QColor>

namespace CorbalantApp {

class SwitchBox : public QCheckBox {
  Q_OBJECT
  // Set by the style sheet, like every colour of the window.
  Q_PROPERTY(QColor knobColor READ KnobColor WRITE SetKnobColor)

 public:
  explicit SwitchBox(const QString& text, QWidget* parent = nullptr);

  QColor KnobColor() const { return knobColor_; }
  void SetKnobColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor knobColor_ = Qt::white;
};

}  // namespace CorbalantApp
