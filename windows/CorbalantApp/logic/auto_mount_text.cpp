/*
 * Builds the status text for a vault that did not mount. It first looks for another open vault
 * mounted at the same point. If one is found, the text names it and suggests the first offered
 * drive that no mounted vault holds. Otherwise it reports what MountFolderProblem finds under
 * runtimeDir or, when that finds nothing, the host's last error.
 */
#include "logic/auto_mount_text.h"

#include <algorithm>

#include "logic/browser/unicode_text.h"
#include "logic/mount_folder_problem.h"
#include "logic/readable_reason.h"
#include "logic/texts.h"

namespace CorbalantApp {

namespace {

// The open vault mounted at drive, if any.
const VaultEntry* HolderOf(const AppModel& model, const std::string& drive) {
  // A session holds drive only while its mount handle is set, so an open but unmounted vault at
  // the same point does not count.
  for (const auto& [id, session] : model.sessions) {
    if (session->mount != nullptr && session->mountPoint == drive) return model.FindVault(id);
  }
  return nullptr;
}

}  // namespace

std::string MountFailureText(const AppModel& model, const std::string& drive, const std::string& runtimeDir,
                             const std::vector<std::string>& offeredDrives, const char* prefix) {
  const VaultEntry* holder = HolderOf(model, drive);
  if (holder == nullptr) {
    const std::string inTheWay = MountFolderProblem(runtimeDir, drive);
    return prefix + (inTheWay.empty() ? ReadableReason(model.lastError) : inTheWay);
  }
  std::string text = std::string(prefix) + texts::kMountFolderTakenPrefix + drive + texts::kMountFolderTakenBy +
                     ShortenedText(holder->name, texts::kLongestQuote);
  // HolderOf is checked again for each offered drive: with offeredDrives {"X", "Y"} and X held, Y
  // is suggested.
  const auto free = std::find_if(offeredDrives.begin(), offeredDrives.end(),
                                 [&](const std::string& letter) { return HolderOf(model, letter) == nullptr; });
  if (free == offeredDrives.end()) return text + texts::kMountFolderTakenNoneFree;
  return text + texts::kMountFolderTakenChoose + texts::kMountFolderLabel + texts::kMountFolderTakenChooseMiddle +
         *free + texts::kMountFolderTakenThenMount + texts::kMountAsFolder + texts::kMountFolderTakenEnd;
}

std::string AutoMountText(const AppModel& model, const std::string& id, bool mountAvailable,
                          const std::string& runtimeDir, const std::vector<std::string>& offeredDrives,
                          const char* prefix) {
  const VaultEntry* entry = model.FindVault(id);
  const auto session = model.sessions.find(id);
  // There is nothing to report when mounting is unavailable, the vault or its session is gone, or
  // the session already has a mount.
  if (!mountAvailable || entry == nullptr || session == model.sessions.end() || session->second->mount != nullptr) {
    return {};
  }
  return MountFailureText(model, entry->drive, runtimeDir, offeredDrives, prefix);
}

}  // namespace CorbalantApp
