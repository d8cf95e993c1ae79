// The window tests run in one QApplication prepared as the program's (font, style sheet, Qt's own
// texts in Chinese), so the screenshots look as the program does.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/application_setup.h"

int main(int argc, char** argv) {
  // The build lists the tests by running this program, without the test's environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CorbalantApp::PrepareApplication(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
