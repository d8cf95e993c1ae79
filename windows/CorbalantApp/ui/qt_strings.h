// The logic speaks UTF-8 std::string; the widgets speak QString.
#pragma once

#include <QString>
#include <string>

namespace CorbalantApp {

inline QString ToQString(const std::string& utf8) { return QString::fromStdString(utf8); }
inline std::string ToUtf8(const QString& text) { return text.toStdString(); }

}  // namespace CorbalantApp
