// The order of the browser's rows: folders first, then by name, compared as the platform's ordinal
// comparison ignoring case does it (UTF-16 units after upper-casing, no locale rules).
#pragma once

#include <string_view>
#include <vector>

#include "logic/browser/browser_item.h"

namespace CorbalantApp {

// Negative, zero or positive as a sorts before, with or after b.
int CompareNamesIgnoringCase(std::string_view a, std::string_view b);
void SortBrowserItems(std::vector<BrowserItem>& items);

}  // namespace CorbalantApp
