// The progress of a long copy: what is being done, a bar, the MiB moved of all there are, and a
// button that asks the copy to stop. The copy's end closes it.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QProgressBar;

namespace CorbalantApp {

class CopyProgressDialog final : public QDialog {
  Q_OBJECT

 public:
  CopyProgressDialog(QWidget* parent, const QString& label, uint64_t totalBytes);

  void SetBytesDone(uint64_t bytesDone);

 signals:
  // The user asked the copy to stop; the button can be pressed once.
  void cancelRequested();

 protected:
  // Escape does not close it: only the end of the copy does.
  void reject() override {}

 private:
  uint64_t totalBytes_;
  QProgressBar* bar_;
  QLabel* amount_;
};

}  // namespace CorbalantApp
