/*
 * Turns a password box's text into UTF-8 bytes. QStringToUtf8Bytes copies the converted buffer and
 * zeroes it, and TakePasswordBytes applies this to a box and then empties the box.
 */
#include "ui/password_bytes.h"

#include <QByteArray>
#include <QLineEdit>
#include "kx.h"

namespace CorbalantApp {

std::vector<uint8_t> QStringToUtf8Bytes(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
  kx_secure_zero(utf8.data(), static_cast<size_t>(utf8.size()));
  return bytes;
}

std::vector<uint8_t> TakePasswordBytes(QLineEdit* box) {
  std::vector<uint8_t> bytes = QStringToUtf8Bytes(box->text());
  box->clear();
  return bytes;
}

}  // namespace CorbalantApp
