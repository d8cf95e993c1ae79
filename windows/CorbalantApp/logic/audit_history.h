// The audit log's key and the history it seals, in the data folder.
#pragma once

#include <string>
#include <vector>

#include "host_services.h"
#include "protected_key.h"

namespace CorbalantApp {

struct AuditKey {
  ProtectedKey key;
  // Why there is no key to keep a log under this run (a texts::kAuditOff* text); null when key
  // is stored and usable. No log may then be written: a record sealed under a key that is not
  // stored could never be read again.
  const char* off = nullptr;
  std::string reason;  // what went wrong, when known
  // The names the old history and key were kept under, when a new key replaced one that no longer
  // opened; empty otherwise.
  std::vector<std::string> keptAside;
  // Why the stored key gave way (one of texts::kAuditKey*), when history was kept aside.
  const char* replacedBecause = nullptr;
};

// The key stored in dataDir's "audit.key", or a new one once it is stored there.
// - A key file that exists but cannot be read is left as it is, and no key is given.
// - A key file the user's protection cannot open is replaced by a new key; only once the new key
//   is stored, the log files it cannot read ("audit.log", "audit.log.1", "audit.head") are moved
//   to their names followed by ".earlier-key-N" (N the first number free for them and for
//   "audit.key"), and the unusable key blob is kept as "audit.key" with the same suffix: should
//   the user's protection come back, it still reads the old log. With no log files nothing is moved.
AuditKey LoadOrCreateAuditKey(const std::string& dataDir, HostServices& host);

}  // namespace CorbalantApp
