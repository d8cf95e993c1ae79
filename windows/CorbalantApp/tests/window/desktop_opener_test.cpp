// The desktop's opener as the window runs it: its exit status and error output are its answer.
#include <QTest>
#include <QWidget>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "support/app_env.h"
#include "ui/qt_desktop.h"

namespace CorbalantApp::testing {
namespace {

class DesktopOpenerTest : public AppEnv {
 protected:
  // An opener on the search path that answers as given.
  void InstallOpener(const std::string& script) {
    // Writes a shell script named xdg-open into a temp folder and puts that folder first on PATH,
    // so the desktop finds it before any installed opener.
    const std::string folder = Temp("bin");
    ::mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/xdg-open") << "#!/bin/sh\n" << script << "\n";
    ::chmod((folder + "/xdg-open").c_str(), 0700);
    // PATH is saved only on the first install, so a later install still builds on the original
    // path, and the destructor restores that path.
    if (oldPath_.empty()) oldPath_ = std::getenv("PATH");
    ::setenv("PATH", (folder + ":" + oldPath_).c_str(), 1);
  }
  ~DesktopOpenerTest() override {
    if (!oldPath_.empty()) ::setenv("PATH", oldPath_.c_str(), 1);
  }

  // Processes events for up to 10 seconds until the failure callback runs; the optional stays
  // empty if it never runs.
  std::optional<std::string> Open(const std::string& path) {
    std::optional<std::string> answer;
    desktop_.OpenWithDefaultProgram(path, [&answer](const std::string& failure) { answer = failure; });
    EXPECT_TRUE(QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000)) << "the opener never answered";
    return answer;
  }

  QWidget window_;
  QtDesktop desktop_{&window_};
  std::string oldPath_;
};

TEST_F(DesktopOpenerTest, AFailingOpenerAnswersWithItsLastErrorLineOrItsExitStatus) {
  // Exit 3 with a line on stderr: the answer is that line, with the path filled in for $1.
  InstallOpener("echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3");
  EXPECT_EQ(Open("/tmp/data.bin"), "xdg-open: no method available for opening '/tmp/data.bin'");
  InstallOpener("exit 4");
  // Exit 4 with no error output: the answer is a message that gives status 4.
  EXPECT_EQ(Open("/tmp/data.bin"), "打开程序的退出状态为 4");
}

TEST_F(DesktopOpenerTest, AnOpenerThatHandsTheFileOnAnswersWithNoFailure) {
  // test -f exits 0 for the existing script file, and the answer is an empty string.
  InstallOpener("test -f \"$1\"");
  EXPECT_EQ(Open(Temp("bin/xdg-open")), "");
}

}  // namespace
}  // namespace CorbalantApp::testing
