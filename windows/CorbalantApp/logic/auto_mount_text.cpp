#include "logic/auto_mount_text.h"

#include <algorithm>

#include "logic/readable_reason.h"
#include "logic/texts.h"

namespace CorbalantApp {

namespace {

// The open vault mounted at drive, if any.
const VaultEntry* HolderOf(const AppModel& model, const std::string& drive) {
  for (const auto& [id, session] : model.sessions) {
    if (session->mount != nullptr && session->mountPoint == drive) return model.FindVault(id);
  }
  return nullptr;
}

}  // namespace

std::string AutoMountText(const AppModel& model, const std::string& id, bool mountAvailable,
                          const std::vector<std::string>& offeredDrives, const char* prefix) {
  const VaultEntry* entry = model.FindVault(id);
  const auto session = model.sessions.find(id);
  if (!mountAvailable || entry == nullptr || session == model.sessions.end() || session->second->mount != nullptr) {
    return {};
  }
  const VaultEntry* holder = HolderOf(model, entry->drive);
  if (holder == nullptr) return prefix + ReadableReason(model.lastError);

  std::string text = std::string(prefix) + texts::kMountFolderTakenPrefix + entry->drive +
                     texts::kMountFolderTakenBy + holder->name;
  const auto free = std::find_if(offeredDrives.begin(), offeredDrives.end(),
                                 [&](const std::string& drive) { return HolderOf(model, drive) == nullptr; });
  if (free == offeredDrives.end()) return text + texts::kMountFolderTakenNoneFree;
  return text + texts::kMountFolderTakenChoose + texts::kMountFolderLabel + texts::kMountFolderTakenChooseMiddle +
         *free + texts::kMountFolderTakenThenMount + texts::kMountAsFolder + texts::kMountFolderTakenEnd;
}

}  // namespace CorbalantApp
