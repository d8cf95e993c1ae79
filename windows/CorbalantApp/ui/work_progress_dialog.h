// Progress of work that cannot be stopped halfway (overwriting a file): the dialog offers no
// cancel, and Escape or the window's close button leave it open, so the window stays blocked
// until the work has ended.
#pragma once

#include <QCloseEvent>
#include <QProgressDialog>

namespace CorbalantApp {

class WorkProgressDialog final : public QProgressDialog {
 public:
  WorkProgressDialog(const QString& label, int steps, QWidget* parent) : QProgressDialog(label, QString(), 0, steps, parent) {
    setWindowModality(Qt::ApplicationModal);
    setMinimumDuration(0);
    setAutoClose(false);
    setAutoReset(false);
    setMinimumWidth(420);
  }
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace CorbalantApp
