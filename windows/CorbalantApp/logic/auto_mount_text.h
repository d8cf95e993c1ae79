// The status line after a successful unlock when the vault did not mount by itself.
#pragma once

#include <string>
#include <vector>

#include "logic/app_model.h"
#include "logic/texts.h"

namespace CorbalantApp {

// Empty when the vault is mounted, not open, or mounting is not possible here. After prefix: when
// another open vault holds the vault's mount folder (every vault starts with the same default), it
// names that vault and the first of offeredDrives that no open vault holds; otherwise it gives the
// host's reason (model.lastError).
std::string AutoMountText(const AppModel& model, const std::string& id, bool mountAvailable,
                          const std::vector<std::string>& offeredDrives,
                          const char* prefix = texts::kAutoMountFailedPrefix);

}  // namespace CorbalantApp
