// The session operations of the model: start, mount, lock, device unlock and the idle rule.
#include <sys/stat.h>

#include <cstring>

#include "app_model.h"
#include "audit_events.h"
#include "drive_letters.h"
#include "state_files.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

constexpr int kStatusInvalidArg = -1;
constexpr int kStatusAlreadyMounted = -7;
constexpr int kStatusDeviceMismatch = -10;
constexpr int kStatusNotFound = -16;

}  // namespace

kx_open_options OpenOptionsFor(const VaultEntry& entry) {
  kx_open_options options;
  std::memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.disguised = entry.hasDisguise ? 1 : 0;
  options.disguise_profile = entry.hasDisguise ? entry.disguise : 0;
  options.panic_wipe = 1;
  return options;
}

int AppModel::StartSession(const VaultEntry& entryRef, kx_vault* vault) {
  const VaultEntry entry = entryRef;  // the list may change below
  sessions.erase(entry.id);           // an old session's drive goes before the new one exists
  auto session = std::make_unique<VaultSession>(host_, vault);
  kx_policy_restore_export_protection(vault, entry.exportProtection);
  if (!entry.policy.empty()) kx_policy_import(vault, entry.policy.c_str());
  int status = kx_fs_begin(vault, nullptr, &session->fs);
  if (status != 0) {
    lastError = kx_last_error_message();
    return status;  // the session closes the vault
  }
  sessions[entry.id] = std::move(session);
  // A failed mount leaves the vault open and unmounted, with lastError saying why.
  if (host_.MountAvailable()) MountVault(entry.id, entry.drive);
  return 0;
}

int AppModel::MountVault(const std::string& id, const std::string& drive) {
  auto it = sessions.find(id);
  VaultEntry* entry = FindVault(id);
  if (it == sessions.end() || !entry) return kStatusNotFound;
  VaultSession& session = *it->second;
  if (session.mount) return kStatusAlreadyMounted;
  // The host takes any other text for a folder to mount on, wherever it is.
  if (!IsOfferableDrive(drive)) {
    lastError = texts::kDriveNotOffered + drive;
    return kStatusInvalidArg;
  }
  kxwin_volume* volume = nullptr;
  int status = host_.Mount(session.fs, drive, entry->name, &volume);
  if (status != 0) {
    lastError = host_.MountError();
    return status;
  }
  session.mount = volume;
  session.mountPoint = drive;
  entry->drive = drive;  // remembered for the next unlock
  SaveVaults();
  return 0;
}

void AppModel::ChooseDrive(const std::string& id, const std::string& drive) {
  VaultEntry* entry = FindVault(id);
  if (!entry || entry->drive == drive || !IsOfferableDrive(drive)) return;
  entry->drive = drive;
  SaveVaults();
}

void AppModel::LockVault(const std::string& id, const std::string& reason) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  if (onLocking) onLocking(id);
  // Rules and defaults set while the vault was open survive the lock.
  if (VaultEntry* entry = FindVault(id)) {
    char* text = nullptr;
    if (kx_policy_export(it->second->vault, &text) == 0 && text) entry->policy = text;
    kx_free(text);
    SaveVaults();
  }
  sessions.erase(it);
  AppendAudit(kAuditCustom, texts::kLockedReasonPrefix + reason);
}

void AppModel::LockAll(const std::string& reason) {
  std::vector<std::string> ids;
  for (const auto& [id, session] : sessions) ids.push_back(id);
  for (const std::string& id : ids) LockVault(id, reason);
}

int AppModel::UnlockWithDevice(const std::string& id) {
  VaultEntry* entry = FindVault(id);
  if (!entry) return kStatusNotFound;
  if (std::string problem = ContainerPathProblem(entry->path); !problem.empty()) {
    lastError = std::move(problem);
    return kStatusInvalidArg;
  }
  kx_keystore keystore{};
  tpmAvailable = host_.TpmKeystore(&keystore);
  if (!tpmAvailable) {
    lastError = texts::kTpmNotAvailable;
    return kStatusDeviceMismatch;
  }
  const std::string keyPath = DeviceKeyPath(*entry);
  const FileRead blob = ReadRegularFile(keyPath);
  if (blob.state == FileRead::State::Unreadable) {
    lastError = texts::kDeviceKeyNotRead + keyPath + ": " + blob.problem;
    return kStatusDeviceMismatch;
  }
  if (blob.bytes.empty()) {
    lastError = texts::kDeviceNotBound;
    return kStatusDeviceMismatch;
  }
  kx_open_options options = OpenOptionsFor(*entry);
  kx_vault* vault = nullptr;
  int status = kx_vault_open_with_device(entry->path.c_str(), &options, &keystore, blob.bytes.data(),
                                         blob.bytes.size(), &vault);
  if (status != 0) {
    lastError = kx_last_error_message();
    return status;
  }
  return StartSession(*entry, vault);
}

bool AppModel::IsDeviceBound(const std::string& id) const {
  const VaultEntry* entry = FindVault(id);
  // Whatever stands there, a link included: unlocking then says what is wrong with it.
  struct stat st{};
  return entry && ::lstat(DeviceKeyPath(*entry).c_str(), &st) == 0;
}

void AppModel::LockIdleVaults() {
  const int64_t minutes = settings.idleMinutes;
  if (minutes < 1) return;
  // 64-bit: the threshold cannot overflow whatever the setting holds.
  const int64_t threshold = minutes * 60;
  const int64_t idle = host_.IdleSeconds();
  const int64_t now = clock_.NowUnix();
  // The user must be away from the whole machine and no program may have used the vault.
  std::vector<std::string> idleIds;
  for (const auto& [id, session] : sessions) {
    int64_t last = kx_fs_last_activity_unix(session->fs);
    if (idle >= threshold && now - last >= threshold) idleIds.push_back(id);
  }
  for (const std::string& id : idleIds) LockVault(id, texts::kReasonIdle);
}

}  // namespace CorbalantApp
