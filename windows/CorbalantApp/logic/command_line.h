// The command-line rule: which argument names a container to open at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CorbalantApp {

// The first argument after the program's own path that is longer than ".vault" and ends in it,
// ignoring case; nothing when none qualifies. The file need not exist.
std::optional<std::string> FindVaultArgument(const std::vector<std::string>& args);

}  // namespace CorbalantApp
