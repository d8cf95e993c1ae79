// A main window on a private data folder with a fake host and clock, driven through the object
// names of its controls, with a helper that answers the next modal dialog and one that writes
// screenshots for people to look at.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "support/app_env.h"
#include "ui/main_window.h"

namespace CorbalantApp::testing {

class WindowTest : public AppEnv {
 protected:
  WindowTest();

  // Writes "settings.json" with the offer already made, so it does not interrupt a test.
  void SkipAssociationOffer();
  std::unique_ptr<MainWindow> NewWindow();

  template <class W>
  W* Find(const char* name) {
    W* widget = window_->findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Whether the control would be seen: it and every parent up to the window are visible.
  bool Shown(const char* name);
  std::string TextOf(const char* name);
  void SelectRow(int row);

  // Runs act on the next modal dialog once it is open; fails the test when none opens.
  void WhenDialogOpens(std::function<void(QDialog*)> act);
  // Clicks the dialog's button with this caption.
  static void ClickButton(QDialog* dialog, const char* caption);
  // Pumps events for the given time.
  static void Wait(int ms);
  // Pumps events until a new wall-clock second begins, so that what follows runs within one second.
  static void StartOfASecond();

  // Writes <KX_SCREENSHOT_DIR>/<name>.png when the variable is set.
  static void Screenshot(QWidget* widget, const std::string& name);

  std::unique_ptr<MainWindow> window_;
};

}  // namespace CorbalantApp::testing
