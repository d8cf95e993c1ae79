// The user's idle time from the X screen-saver extension on the display that DISPLAY names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "kxwin.h"

extern "C" KXWIN_API uint32_t kxwin_idle_seconds(void) {
  Display* display = XOpenDisplay(nullptr);  // null when DISPLAY is unset or names no server
  if (display == nullptr) return 0;
  uint32_t seconds = 0;
  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info != nullptr && XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) {
      seconds = static_cast<uint32_t>(info->idle / 1000);
    }
    XFree(info);
  }
  XCloseDisplay(display);
  return seconds;
}
