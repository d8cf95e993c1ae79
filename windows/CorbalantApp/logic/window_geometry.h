// Where the main window opens: a size that fits the screen's work area, centred on it.
#pragma once

namespace CorbalantApp {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

// scale is the display's DPI over 96; the window asks for 1180 x 820 at scale 1 and leaves a
// 40-pixel margin when the work area is smaller.
WindowRect CenteredWindowRect(const WindowRect& workArea, double scale);

}  // namespace CorbalantApp
