// The status line when a vault did not mount: after an unlock or a creation, or when the user
// mounted it.
#pragma once

#include <string>
#include <vector>

#include "logic/app_model.h"
#include "logic/texts.h"

namespace CorbalantApp {

// Why the vault did not mount at drive, after prefix. When another open vault holds the mount folder
// (every vault starts with the same default), it names that vault and the first of offeredDrives
// that no open vault holds; when something stands in the way of the mount folder under runtimeDir,
// what and where (MountFolderProblem); otherwise the host's reason (model.lastError).
std::string MountFailureText(const AppModel& model, const std::string& drive, const std::string& runtimeDir,
                             const std::vector<std::string>& offeredDrives, const char* prefix);

// After a successful unlock or creation: empty when the vault is mounted, not open, or mounting is
// not possible here; else MountFailureText for the vault's own mount point.
std::string AutoMountText(const AppModel& model, const std::string& id, bool mountAvailable,
                          const std::string& runtimeDir, const std::vector<std::string>& offeredDrives,
                          const char* prefix = texts::kAutoMountFailedPrefix);

}  // namespace CorbalantApp
