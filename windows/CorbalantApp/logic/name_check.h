// The check a name typed into the name prompt must pass.
#pragma once

#include <string_view>

namespace CorbalantApp {

// False for an empty name and for one holding any of / \ : * ? " < > |. Nothing else is checked:
// the vault's file system applies its own rules when the name is used.
bool IsAcceptableName(std::string_view utf8Name);

}  // namespace CorbalantApp
