// The about box and the addresses the help commands open.
#pragma once

#include <string>

namespace CorbalantApp {

// The about box: what the program is, that it keeps everything on this computer, whether the
// window is kept out of screen captures (only when the desktop actually does it), and that mounting
// needs FUSE; then the web site.
std::string AboutText(bool captureGuardActive);

// The product's web-site address followed by path ("/help", "/help/limits", ...).
std::string WebSitePage(const std::string& path);

}  // namespace CorbalantApp
