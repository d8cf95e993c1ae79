#include "ui/application_setup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/style_sheet.h"

namespace CorbalantApp {

void PrepareApplication(QApplication& app) {
  // Dates and numbers that Qt formats itself (the picker's columns) follow the same language.
  const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
  QLocale::setDefault(chinese);
  auto* translator = new QTranslator(&app);
  if (translator->load(chinese, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  }
  QApplication::setFont(QFont(kApplicationFontFamily));
  app.setStyleSheet(kStyleSheet);
}

}  // namespace CorbalantApp
