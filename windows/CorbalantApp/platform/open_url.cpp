/*
 * Passes the address to QDesktopServices and discards whether a handler opened it.
 */
#include "platform/open_url.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace CorbalantApp {

void OpenUrl(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace CorbalantApp
