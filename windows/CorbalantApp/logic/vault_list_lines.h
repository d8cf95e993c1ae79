// The line the vault list shows for one entry.
#pragma once

#include <string>
#include <string_view>

namespace CorbalantApp {

// The open-lock symbol for an unlocked vault, the lock symbol otherwise, a space, then the name.
std::string VaultListLine(bool open, std::string_view name);

}  // namespace CorbalantApp
