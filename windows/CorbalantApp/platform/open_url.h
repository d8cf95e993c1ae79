#pragma once

#include <string>

namespace CorbalantApp {

// Asks the desktop to open the address with its default handler; the result is not awaited.
void OpenUrl(const std::string& url);

}  // namespace CorbalantApp
