/*
 * Clamps the scaled 1180 x 820 request to 40 pixels less than the work area in each dimension and
 * centres the result on it.
 */
#include "logic/window_geometry.h"

#include <algorithm>

namespace CorbalantApp {

WindowRect CenteredWindowRect(const WindowRect& workArea, double scale) {
  WindowRect r;
  r.width = std::min(workArea.width - 40, static_cast<int>(scale * 1180));
  r.height = std::min(workArea.height - 40, static_cast<int>(scale * 820));
  // Example: a 1920 x 1040 work area at origin 0,0 and scale 1.25 gives 1475 x 1000 at (222, 20).
  r.x = workArea.x + (workArea.width - r.width) / 2;
  r.y = workArea.y + (workArea.height - r.height) / 2;
  return r;
}

}  // namespace CorbalantApp
