#include "app_model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audit_events.h"
#include "audit_history.h"
#include "browser/unicode_text.h"
#include "create_vault_checks.h"
#include "kx_status_codes.h"
#include "protected_key.h"
#include "secret_bytes.h"
#include "state_files.h"
#include "state_json.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

// A container being made is hidden beside its place until it is whole; one that a crash left
// behind is never taken for a vault.
constexpr char kCreatingPrefix[] = ".creating-";

// Where opening kept what it cut off the log; empty when it cut nothing.
std::string CutPathOf(kx_audit* audit) {
  char* path = nullptr;
  if (kx_audit_cut_path(audit, &path) != 0 || path == nullptr) return {};
  std::string text(path);
  kx_free(path);
  return text;
}

}  // namespace

AppModel::AppModel(HostServices& host, const Clock& clock) : host_(host), clock_(clock) {
  dataDir = DataFolderPath();
  std::string problem;
  if (!dataDir.empty() && !MakePrivateFolder(dataDir, &problem)) {
    // Someone else's folder, or a link to one, must not receive the audit key or the vault list.
    Notify(texts::kDataFolderRefusedPrefix + dataDir + texts::kDataFolderRefusedMiddle + problem +
           texts::kDataFolderRefusedSuffix);
    noDataFolder_ = texts::kDataFolderPrefix + dataDir + texts::kDataFolderUnusable + problem;
    dataDir.clear();
  } else if (problem = dataDir.empty() ? "" : FolderProblem(dataDir); !problem.empty()) {
    // What it holds could not be read, so nothing in it may be written over: the run keeps nothing.
    Notify(texts::kDataFolderPrefix + dataDir + texts::kCannotRead + problem + texts::kDataFolderSuffix);
    noDataFolder_ = texts::kDataFolderPrefix + dataDir + texts::kDataFolderUnreadable + problem;
    dataDir.clear();
  } else if (!dataDir.empty()) {
    LoadSettings();
    const bool cleaned = LoadStateFile(
        "vaults.json",
        [this](const std::vector<uint8_t>& bytes) -> std::optional<UnusableContent> {
          UnusableContent unusable;
          std::optional<std::vector<VaultEntry>> listed = VaultsFromJson(bytes, &unusable);
          if (!listed) return std::nullopt;
          vaults = std::move(*listed);
          return unusable;
        },
        texts::kVaultsEmptied);
    ReviewListedVaults(cleaned);
  }
  OpenAudit();
  kx_keystore keystore{};
  tpmAvailable = host_.TpmKeystore(&keystore);
}

AppModel::~AppModel() {
  LockAll(texts::kReasonQuit);
  if (!audit) return;
  AppendAudit(kAuditAppStopped, "");
  uint8_t head[32];
  if (heldFiles_.count("audit.head") == 0 && kx_audit_head(audit, head) == 0)
    WriteDataFile("audit.head", std::string(reinterpret_cast<char*>(head), 32));
  kx_audit_set_default(nullptr);
  kx_audit_close(audit);
  audit = nullptr;
}

std::string AppModel::DataFile(const char* name) const { return dataDir + "/" + name; }

// Without a data folder nothing is kept: a file name must never fall back to the root or the
// working folder.
WriteResult AppModel::WriteDataFile(const char* name, const std::string& bytes) const {
  if (dataDir.empty()) return {noDataFolder_};
  return WriteFileBytes(DataFile(name), bytes);
}

VaultEntry* AppModel::FindVault(const std::string& id) {
  for (VaultEntry& e : vaults)
    if (e.id == id) return &e;
  return nullptr;
}

const VaultEntry* AppModel::FindVault(const std::string& id) const {
  return const_cast<AppModel*>(this)->FindVault(id);
}

VaultEntry AppModel::NewEntry(const std::string& name, const std::string& path) const {
  VaultEntry e;
  e.id = NewGuidString();
  e.name = LeadingCharacters(name, kLongestVaultName);
  e.path = path;
  e.exportProtection = settings.exportProtectionDefault;
  e.drive = settings.defaultDrive;
  return e;
}

std::string AppModel::AddExistingVault(const std::string& path) {
  // Such a name cannot be shown, stored in the list or opened by the core.
  if (!IsValidUtf8(path)) return texts::kPathNotUtf8 + path;
  std::string full = AbsolutePath(path);
  for (const VaultEntry& e : vaults)
    if (e.path == full) return {};
  vaults.push_back(NewEntry(VaultNameFromPath(full), full));
  SaveVaults();
  return {};
}

kx_create_params CreateParamsFor(const CreateVaultRequest& request) {
  kx_create_params params;
  std::memset(&params, 0, sizeof params);
  params.size = sizeof params;
  params.size_bytes = request.sizeBytes;
  params.header_flag = 1;
  params.volume_label = texts::kVolumeLabel;
  if (request.hasDisguise) {
    params.disguised = 1;
    params.disguise_profile = request.disguise;
  } else if (request.lightKdf) {
    params.kdf_memcost = 65536;
    params.kdf_iterations = 2;
  }
  return params;
}

int AppModel::CreateVault(const CreateVaultRequest& request, std::vector<uint8_t>& password, std::string* newId,
                          bool replaceExisting) {
  NewContainer made;
  int status = CreateContainer(request, password, replaceExisting, made, lastError);
  return status != 0 ? status : AddCreatedVault(request, made, replaceExisting, newId);
}

int AppModel::CreateContainer(const CreateVaultRequest& request, std::vector<uint8_t>& password, bool replaceExisting,
                              NewContainer& made, std::string& error, const TemporaryNameSource& nextName) {
  // The core wipes every buffer it is handed: each attempt gets a copy of the password kept here.
  const SecretBytes kept = TakeSecretBytes(password);
  const std::string path = AbsolutePath(request.path);
  struct stat st{};
  if (!replaceExisting && ::lstat(path.c_str(), &st) == 0) {
    error = texts::kTargetExists;
    return core_status::kExists;
  }
  kx_create_params params = CreateParamsFor(request);
  int status = core_status::kExists;
  // A fixed short name, whatever the length of the chosen one; a name taken meanwhile is tried again.
  for (int tries = 0; tries < 8 && status == core_status::kExists; ++tries) {
    made.path = FolderOf(path) + "/" + kCreatingPrefix + (nextName ? nextName() : RandomHex(4)) + ".vault";
    SecretBytes attempt(kept.view());
    status = kx_vault_create(made.path.c_str(), attempt.data(), attempt.size(), &params, &made.vault);
  }
  if (status != 0) {
    error = kx_last_error_message();
    made = {};
  }
  return status;
}

int AppModel::AddCreatedVault(const CreateVaultRequest& request, NewContainer made, bool replaceExisting,
                              std::string* newId) {
  const std::string path = AbsolutePath(request.path);
  std::string refusal;
  // Checked again now: the vault list and the sessions may have changed while it was made.
  if (IsOpenContainer(*this, path)) {
    refusal = texts::kTargetIsOpen;
  } else if (const int error = PutInPlace(made.path, path, replaceExisting); error != 0) {
    refusal = error == EEXIST ? std::string(texts::kTargetExists) : path + ": " + SystemErrorText(error);
  }
  if (!refusal.empty()) {
    kx_vault_close(made.vault);
    ::unlink(made.path.c_str());
    lastError = refusal;
    return core_status::kIo;
  }
  VaultEntry entry = NewEntry(request.name, path);
  entry.disguise = request.disguise;
  entry.hasDisguise = request.hasDisguise;
  vaults.push_back(entry);
  SaveVaults();
  if (newId) *newId = entry.id;
  return StartSession(entry, made.vault);
}

std::string AppModel::DeviceKeyPath(const VaultEntry& entry) const {
  if (dataDir.empty()) return {};
  return DataFile(("device-" + entry.id + ".bin").c_str());
}
void AppModel::OpenAudit() {
  if (dataDir.empty()) {
    auditStatus.off = texts::kAuditOffLogNotOpened;
    auditStatus.offReason = noDataFolder_;
    return;
  }
  AuditKey key = LoadOrCreateAuditKey(dataDir, host_);
  auditStatus.keptForEarlierKey = key.keptAside;
  auditStatus.earlierKeyGone = key.replacedBecause;
  if (key.off) {
    auditStatus.off = key.off;
    auditStatus.offReason = key.reason;
    return;
  }
  std::string logPath = DataFile("audit.log");
  // The core opens an existing log as it finds it: through a link, records would go wherever it points.
  const bool logIsALink = IsSymbolicLink(logPath);
  struct stat logStat{};
  const bool logWasThere = ::lstat(logPath.c_str(), &logStat) == 0;
  if (logIsALink || kx_audit_open(logPath.c_str(), key.key.bytes.data(), key.key.bytes.size(), 0, &audit) != 0) {
    audit = nullptr;
    auditStatus.off = texts::kAuditOffLogNotOpened;
    auditStatus.offReason = logIsALink ? texts::kIsALink : kx_last_error_message();
    return;
  }
  auditStatus.cutNow = CutPathOf(audit);
  // A cut tail fails the chain for this run even when no head was saved (an exit that was not orderly).
  const FileRead head = ReadRegularFile(DataFile("audit.head"));
  if (head.state == FileRead::State::Unreadable) {
    auditStatus.headProblem = head.problem;
    heldFiles_.insert("audit.head");  // what stands there is left as it is
  }
  const bool headSaved = head.bytes.size() == 32;
  if (head.state == FileRead::State::Read && !headSaved) auditStatus.damagedHeadSize = head.bytes.size();
  const bool headFound = headSaved && kx_audit_contains_head(audit, head.bytes.data()) == 1;
  auditChainOk = kx_audit_repaired_on_open(audit) == 0 && (!headSaved || headFound);
  // Nothing cut, yet no records where the saved head says there were some: the log was emptied.
  const bool headMissed = headSaved && !headFound && auditStatus.cutNow.empty();
  auditStatus.emptiedLog = headMissed && kx_audit_entries(audit) == 0;
  auditStatus.goneLog = auditStatus.emptiedLog && !logWasThere;
  auditStatus.headNotInLog = headMissed && !auditStatus.emptiedLog;
  if (headMissed) KeepMismatchedHead();
  auditStatus.cutFiles = AuditKeptFiles(dataDir, "audit.log", kAuditCutSuffix);
  auditStatus.mismatchFiles = AuditKeptFiles(dataDir, "audit.head", kAuditMismatchSuffix);
  kx_audit_set_default(audit);
  AppendAudit(kAuditAppStarted, texts::kAppStartedDetail);
  if (!auditStatus.cutNow.empty()) AppendAudit(kAuditCustom, texts::kLogCutDetailPrefix + FileNameOf(auditStatus.cutNow));
  if (headMissed) {
    const std::string kept = auditStatus.headKeptAs.empty() ? "audit.head" : FileNameOf(auditStatus.headKeptAs);
    AppendAudit(kAuditCustom, texts::kHeadMismatchDetailPrefix + kept);
  }
}

// The exit writes this run's head over "audit.head": a saved head the log does not hold would be
// gone with it, and with it the only sign that records were removed. It is kept under a name
// never reused; one that cannot be moved stays where it is and is not written over.
void AppModel::KeepMismatchedHead() {
  const MoveResult kept = MoveToFreeName(DataFile("audit.head"), kAuditMismatchSuffix);
  auditStatus.headKeptAs = kept.newPath;
  if (!kept.newPath.empty()) return;
  auditStatus.headNotKept = kept.problem;
  heldFiles_.insert("audit.head");
}

void AppModel::AppendAudit(int event, const std::string& detail) {
  if (audit) kx_audit_append(audit, event, nullptr, 0, detail.c_str());
}

}  // namespace CorbalantApp
