#include "logic/vault_unlock.h"

#include "logic/kx_status_codes.h"

namespace CorbalantApp {
namespace {

// Starts the session of a vault that opened, or keeps the core's reason why it did not.
int StartOrExplain(AppModel& model, const VaultEntry& entry, int status, kx_vault* vault) {
  if (status != 0) {
    model.lastError = kx_last_error_message();
    return status;
  }
  return model.StartSession(entry, vault);
}

}  // namespace

int UnlockWithPassword(AppModel& model, const std::string& id, std::vector<uint8_t>& password) {
  int status = lumetrax::core_status::kNotFound;
  if (const VaultEntry* entry = model.FindVault(id)) {
    const kx_open_options options = OpenOptionsFor(*entry);
    kx_vault* vault = nullptr;
    // The core wipes the bytes once it has copied them.
    status = kx_vault_open(entry->path.c_str(), password.data(), password.size(), &options, &vault);
    status = StartOrExplain(model, *entry, status, vault);
  }
  kx_secure_zero(password.data(), password.size());
  password.clear();
  return status;
}

int UnlockWithRecoveryPhrase(AppModel& model, const std::string& id, std::string& phrase) {
  int status = lumetrax::core_status::kNotFound;
  if (const VaultEntry* entry = model.FindVault(id)) {
    const kx_open_options options = OpenOptionsFor(*entry);
    kx_vault* vault = nullptr;
    status = kx_vault_open_with_recovery_phrase(entry->path.c_str(), phrase.c_str(), &options, &vault);
    status = StartOrExplain(model, *entry, status, vault);
  }
  kx_secure_zero(phrase.data(), phrase.size());
  phrase.clear();
  return status;
}

}  // namespace CorbalantApp
