// The X11 and Wayland desktops give an application no way to keep its window out of screen
// captures, so the guard never acts; callers must not promise a protection that is not there.
#include "kxwin.h"

extern "C" KXWIN_API int kxwin_capture_guard(uintptr_t window, int on) {
  (void)window;
  (void)on;
  return 0;
}
