// A one-line label for a text that may be far longer than its room, such as a vault's name: it
// shows as much as fits, ending in "…", with the whole text in its tooltip, and elides again when
// its width changes. It never asks for the width of the whole text, so a long one cannot widen its
// pane, and it never wraps, so it cannot push what is below it out of the window.
#pragma once

#include <QLabel>

namespace CorbalantApp {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // In place of QLabel::setText (call it through this class): text() keeps the whole text.
  void setText(const QString& text);
  // What the label shows at its present width.
  QString ShownText() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Elide();

  QString shown_;
};

}  // namespace CorbalantApp
