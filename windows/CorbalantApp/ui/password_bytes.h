// Reading a password box into bytes for the core, leaving nothing behind in the box.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

class QLineEdit;

namespace CorbalantApp {

// The UTF-8 bytes of text; the intermediate buffer is zeroed before it is released.
std::vector<uint8_t> QStringToUtf8Bytes(const QString& text);

// The box's password as UTF-8 bytes; the box is emptied at once (its undo history with it). The
// caller wipes the bytes after the core call (the core wipes what it is given).
std::vector<uint8_t> TakePasswordBytes(QLineEdit* box);

}  // namespace CorbalantApp
