// Lumetrax: hardens the process, opens the main window and, when the command line names a
// container, adds and selects it (a relative path is taken from the working folder).
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "kx.h"
#include "logic/browser/private_temp_folder.h"
#include "logic/clock.h"
#include "logic/command_line.h"
#include "logic/kxwin_host_services.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fputs("Lumetrax is a desktop program and needs a graphical session: no display was found "
               "(DISPLAY and WAYLAND_DISPLAY are not set).\n",
               stderr);
    return 2;
  }
  kx_harden_process(1);
  // Plaintext copies that a crashed or killed run left behind go before anything else.
  CorbalantApp::PrivateTempFolder::RemoveAbandoned();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Lumetrax");
  CorbalantApp::PrepareApplication(app);

  CorbalantApp::KxwinHostServices host;
  CorbalantApp::SystemClock clock;
  CorbalantApp::MainWindow window(host, clock);
  window.show();

  const std::vector<std::string> args(argv, argv + argc);
  if (const auto path = CorbalantApp::FindVaultArgument(args)) {
    window.OpenVaultFile(*path);
  }
  return app.exec();
}
