// The window tests run in one QApplication with the program's font and style sheet, so the
// screenshots look as the program does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "ui/style_sheet.h"

int main(int argc, char** argv) {
  // The build lists the tests by running this program, without the test's environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setFont(QFont(CorbalantApp::kApplicationFontFamily));
  app.setStyleSheet(CorbalantApp::kStyleSheet);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
