/*
 * Builds the about-box text by joining fixed lines with newlines, with the capture line chosen by
 * captureGuardActive, and forms help addresses by appending a path to the site address.
 */
#include "about_text.h"

#include <iterator>

#include "texts.h"

namespace CorbalantApp {

std::string AboutText(bool captureGuardActive) {
  const std::string lines[] = {
      texts::kAppTitle,
      texts::kAboutPurpose,
      "",
      captureGuardActive ? texts::kAboutCaptureHidden : texts::kAboutCaptureNotHidden,
      texts::kAboutMountNeedsFuse,
      "",
      texts::kWebSite,
  };
  std::string text;
  for (size_t i = 0; i < std::size(lines); ++i) {
    if (i != 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string WebSitePage(const std::string& path) { return texts::kWebSite + path; }

}  // namespace CorbalantApp
