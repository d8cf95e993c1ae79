// The application's state: settings, the vault list, the unlocked vaults (sessions), the last error
// and the audit log. Built first and destroyed last by the main window; everything runs on the UI
// thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_settings.h"
#include "audit_status.h"
#include "clock.h"
#include "host_services.h"
#include "kx.h"
#include "state_files.h"
#include "state_json.h"
#include "texts.h"
#include "vault_entry.h"
#include "vault_session.h"

namespace CorbalantApp {

// A container just made under a temporary name beside the place it is meant for.
struct NewContainer {
  kx_vault* vault = nullptr;
  std::string path;
};
// The part of a hidden temporary name that tells one container being made from another; 8 random
// hex digits unless a test needs to know them in advance.
using TemporaryNameSource = std::function<std::string()>;

class AppModel {
 public:
  // Makes the data folder, reads both JSON files and opens the audit log. Never fails: every
  // failure leaves a default (an unopened log turns auditing off for the run). A list or settings
  // file that cannot be read is moved aside first, with a notice saying where.
  AppModel(HostServices& host, const Clock& clock);
  // Locks every vault ("quit"), writes the stop event and the chain head, closes the log.
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  void LoadSettings();
  // false when the file could not be written, with a notice saying why; the state in memory stays
  // as it is.
  bool SaveSettings();
  bool SaveVaults();

  // The first entry with exactly this id; valid until `vaults` next changes.
  VaultEntry* FindVault(const std::string& id);
  const VaultEntry* FindVault(const std::string& id) const;
  // Adds the container at path (made absolute) unless an entry has exactly that path. A path that
  // is not UTF-8 is refused: the returned text says so. Empty when listed.
  std::string AddExistingVault(const std::string& path);
  // Creates the container, its entry and its session. The password bytes are wiped.
  // Returns a core status; newId (optional) receives the entry's id. A file already at the path is
  // replaced only when replaceExisting says the user agreed, and only once the new one is whole.
  int CreateVault(const CreateVaultRequest& request, std::vector<uint8_t>& password, std::string* newId = nullptr,
                  bool replaceExisting = false);
  // CreateVault in two halves, so that the slow one can run off the UI thread. The first makes the
  // container under a temporary name beside the request's path and touches no state of the model; a
  // file at the path is refused unless replaceExisting. A temporary name taken meanwhile is tried
  // again under the next name, with the same password. error receives the reason on failure.
  static int CreateContainer(const CreateVaultRequest& request, std::vector<uint8_t>& password, bool replaceExisting,
                             NewContainer& made, std::string& error, const TemporaryNameSource& nextName = {});
  // The second puts the container in its place, lists it and starts its session (it owns the made
  // vault). The place of an unlocked vault's container is refused. Whatever fails, the made
  // container is closed and deleted, and the file that was at the path stays as it was.
  int AddCreatedVault(const CreateVaultRequest& request, NewContainer made, bool replaceExisting,
                      std::string* newId = nullptr);
  // Empty without a data folder: the key file has nowhere to go.
  std::string DeviceKeyPath(const VaultEntry& entry) const;

  // Sessions. Statuses are core statuses (0, -7 already mounted, -10 device mismatch, -16 not found)
  // or the host's mount statuses; lastError says why.
  int StartSession(const VaultEntry& entry, kx_vault* vault);  // takes ownership of vault
  int MountVault(const std::string& id, const std::string& drive);
  // The mount point the user chose for the vault: kept in its entry, as a mount there would keep it.
  void ChooseDrive(const std::string& id, const std::string& drive);
  void LockVault(const std::string& id, const std::string& reason);
  void LockAll(const std::string& reason);
  int UnlockWithDevice(const std::string& id);
  bool IsDeviceBound(const std::string& id) const;
  // Locks every vault that neither the user nor a program has touched for idleMinutes.
  void LockIdleVaults();

  AppSettings settings;
  bool auditChainOk = true;  // false when the saved chain head did not check out at start
  AuditStatus auditStatus;   // why there is no log, and what opening cut off the log
  std::string lastError;
  std::string dataDir;            // empty when there is none this run: nothing is kept then
  std::vector<VaultEntry> vaults;
  std::map<std::string, std::unique_ptr<VaultSession>> sessions;  // by entry id
  kx_audit* audit = nullptr;                                      // null: auditing off
  // Whether a TPM answered when last asked: at start, and whenever the user unlocks with the device
  // key or binds a vault to it. The window's refreshes read this rather than asking every time.
  bool tpmAvailable = false;
  // What the status line has yet to say about the program's own files (unreadable at start, not
  // saved), oldest first. onNotice runs when one is added.
  std::vector<std::string> notices;
  std::function<void()> onNotice;
  // The pending notices as one line, each once; empties them.
  std::string TakeNotices();
  // Runs before a vault's session ends, while its file system still answers: whoever works with
  // it on another thread stops first, and copies made from it go.
  std::function<void(const std::string& id)> onLocking;

 private:
  void OpenAudit();
  void KeepMismatchedHead();
  void AppendAudit(int event, const std::string& detail);
  std::string DataFile(const char* name) const;
  WriteResult WriteDataFile(const char* name, const std::string& bytes) const;
  // Reads a list or settings file through parse (nullopt: not what the file holds). One that exists
  // but cannot be read or parsed is moved aside before anything can overwrite it; one that parsed
  // with content that cannot be used is copied aside, said, and true is returned: the caller writes
  // it again as read, so that it is kept aside once. Should the move or the copy fail, the file is
  // never written in this run.
  using StateFileParser = std::function<std::optional<UnusableContent>(const std::vector<uint8_t>&)>;
  bool LoadStateFile(const char* name, const StateFileParser& parse, const char* consequence);
  bool SaveStateFile(const char* name, const std::string& text, const char* failedPrefix, const char* failedSuffix);
  // Every action finds its entry by id: an entry whose id an earlier one holds gets a new one (and
  // the list is saved with it, as it is when mustSave). Paths that cannot be opened, or name no
  // file, are said now, not at the first unlock.
  void ReviewListedVaults(bool mustSave);
  void Notify(std::string text);
  // An entry with a new id and the settings' defaults for export protection and drive.
  VaultEntry NewEntry(const std::string& name, const std::string& path) const;

  HostServices& host_;
  const Clock& clock_;
  // Why there is no data folder this run, for a save that has nowhere to go.
  std::string noDataFolder_ = texts::kNoDataFolder;
  std::set<std::string> heldFiles_;  // unreadable files left in place: never written over
};

// The record CreateVault hands the core: the core's defaults, header flag 1, the label
// "LUMETRAX"; the disguise when asked for, else the light key derivation when asked for.
kx_create_params CreateParamsFor(const CreateVaultRequest& request);
// The options of every open of the entry's container: its disguise, writable, panic wipe on.
kx_open_options OpenOptionsFor(const VaultEntry& entry);

}  // namespace CorbalantApp
