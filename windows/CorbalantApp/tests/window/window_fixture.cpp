/*
 * Gives each window test a MainWindow built on the fixture's fake host and clock, with helpers
 * that find its controls by object name, answer modal dialogs and pump the event loop. NewWindow
 * shows the window and waits until it is exposed, so later clicks land on a laid-out window.
 * WhenDialogOpens must be called before the action that opens the dialog. A modal dialog blocks
 * its caller until it closes, and only a timer already queued can reach it.
 */
#include "window/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <filesystem>

#include "logic/state_files.h"

namespace CorbalantApp::testing {

WindowTest::WindowTest() {
  // The lockout record holds real times.
  clock_.now = static_cast<int64_t>(std::time(nullptr));
  host_.mountAvailable = false;
}

void WindowTest::SkipAssociationOffer() {
  // The data folder may not exist yet; a failed write is a fatal assertion that returns from this
  // helper.
  std::filesystem::create_directories(dataDir_);
  ASSERT_TRUE(WriteFileBytes(DataFile("settings.json"), std::string(R"({"fileAssocAsked": true})")));
}

std::unique_ptr<MainWindow> WindowTest::NewWindow() {
  auto window = std::make_unique<MainWindow>(host_, clock_);
  // The offscreen screen is small; give the window the size it takes on a common desktop.
  window->resize(1180, 820);
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  return window;
}

bool WindowTest::Shown(const char* name) {
  QWidget* widget = Find<QWidget>(name);
  return widget != nullptr && widget->isVisibleTo(window_.get());
}

std::string WindowTest::TextOf(const char* name) {
  QLabel* label = Find<QLabel>(name);
  return label != nullptr ? label->text().toStdString() : std::string();
}

void WindowTest::SelectRow(int row) { Find<QListWidget>("VaultList")->setCurrentRow(row); }

void WindowTest::WhenDialogOpens(std::function<void(QDialog*)> act) {
  auto* poll = new QTimer;
  // The countdown is shared so every call of the copied lambda decrements the same value: 500
  // polls at 10 ms give about five seconds before the failure.
  auto deadline = std::make_shared<int>(500);
  QObject::connect(poll, &QTimer::timeout, [poll, deadline, act] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      // Each branch stops the timer and defers its deletion, so the timer fires its action once
      // and is freed by the event loop, not inside its own signal.
      poll->deleteLater();
      poll->stop();
      act(dialog);
    } else if (--*deadline == 0) {
      poll->deleteLater();
      poll->stop();
      ADD_FAILURE() << "no dialog opened";
    }
  });
  poll->start(10);
}

void WindowTest::ClickButton(QDialog* dialog, const char* caption) {
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    // Captions are compared whole after UTF-8 conversion, and only the first match is clicked.
    if (button->text() == QString::fromUtf8(caption)) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  ADD_FAILURE() << "no button " << caption;
}

void WindowTest::Wait(int ms) { QTest::qWait(ms); }

void WindowTest::Screenshot(QWidget* widget, const std::string& name) {
  const char* dir = std::getenv("KX_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') return;
  QDir().mkpath(QString::fromUtf8(dir));
  // Nested layouts settle over more than one pass of the event loop.
  QTest::qWait(50);
  EXPECT_TRUE(widget->grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name) + ".png"));
}

void WindowTest::StartOfASecond() {
  const std::time_t now = std::time(nullptr);
  while (std::time(nullptr) == now) Wait(5);
}

}  // namespace CorbalantApp::testing
