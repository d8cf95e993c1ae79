/*
 * Yields the key the audit log is kept under: the one the host protected and stored in audit.key
 * when it opens, else a new one made and written there. When a log already exists beside a key
 * that is missing or cannot be used, the log files and the old key blob are renamed under one
 * shared ".earlier-key-N" suffix, and keptAside names what was moved. Any failure along the way
 * returns a key marked off, with its reason, so auditing stays off for the run.
 */
#include "audit_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "state_files.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

constexpr const char* kMoved[] = {"audit.log", "audit.log.1", "audit.head"};
constexpr const char* kKey = "audit.key";

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Suffix(int n) { return ".earlier-key-" + std::to_string(n); }

// A number is free only when no log file and no key already carries it; e.g. with only
// audit.head.earlier-key-1 present, FreeSuffixNumber skips 1 and returns 2.
bool SuffixFree(const std::string& dataDir, int n) {
  for (const char* name : kMoved)
    if (Exists(dataDir + "/" + name + Suffix(n))) return false;
  return !Exists(dataDir + "/" + kKey + Suffix(n));
}

bool HasHistory(const std::string& dataDir) {
  return Exists(dataDir + "/audit.log") || Exists(dataDir + "/audit.log.1");
}

int FreeSuffixNumber(const std::string& dataDir) {
  int n = 1;
  while (!SuffixFree(dataDir, n)) ++n;
  return n;
}

// Empty when every file present was moved; otherwise why one was not. kept receives the new names.
std::string MoveHistory(const std::string& dataDir, int n, std::vector<std::string>& kept) {
  // A failed rename does not stop the others from being moved; the text of the last failure is
  // returned.
  std::string problem;
  for (const char* name : kMoved) {
    std::string from = dataDir + "/" + name;
    if (!Exists(from)) continue;
    if (std::rename(from.c_str(), (from + Suffix(n)).c_str()) != 0)
      problem = SystemErrorText(errno);
    else
      kept.push_back(name + Suffix(n));
  }
  return problem;
}

AuditKey Off(const char* why, std::string reason = {}) {
  AuditKey none;
  none.off = why;
  none.reason = std::move(reason);
  return none;
}

}  // namespace

AuditKey LoadOrCreateAuditKey(const std::string& dataDir, HostServices& host) {
  const std::string keyPath = dataDir + "/" + kKey;
  StoredKey stored = ReadProtectedKey(keyPath, host);
  // A key file that exists but cannot be read turns auditing off instead of being replaced by a
  // new key.
  if (stored.state == StoredKey::State::Unreadable) return Off(texts::kAuditOffKeyUnreadable, stored.problem);
  AuditKey out;
  if (stored.state == StoredKey::State::Opened) {
    out.key = stored.key;
    return out;
  }

  // Reached when the key is missing or could not be opened: out.key receives a new key and blob
  // its protected form for the file.
  std::vector<uint8_t> blob;
  switch (MakeProtectedKey(host, out.key, blob)) {
    case NewKeyFailure::NoRandom:
      return Off(texts::kAuditOffNoRandom);
    case NewKeyFailure::NotProtected:
      return Off(texts::kAuditOffKeyNotProtected);
    case NewKeyFailure::None:
      break;
  }
  const bool history = HasHistory(dataDir);
  // Without history n stays 0, and no suffixed name is ever written.
  const int n = history ? FreeSuffixNumber(dataDir) : 0;
  const std::string keptKey = keyPath + Suffix(n);
  // The old blob is copied before audit.key is overwritten, since the overwrite would lose it; an
  // empty blob holds nothing to keep.
  const bool keepOldKey = history && !stored.blob.empty();
  if (keepOldKey) {
    if (WriteResult kept = WriteFileBytes(keptKey, stored.blob); !kept)
      return Off(texts::kAuditOffHistoryNotKept, kept.problem);
  }
  if (WriteResult written = WriteFileBytes(keyPath, blob); !written) {
    if (keepOldKey) ::unlink(keptKey.c_str());  // the old key is still in place
    return Off(texts::kAuditOffKeyNotWritten, written.problem);
  }
  if (history) {
    if (std::string problem = MoveHistory(dataDir, n, out.keptAside); !problem.empty())
      return Off(texts::kAuditOffHistoryNotKept, problem);
    if (keepOldKey) out.keptAside.push_back(kKey + Suffix(n));
    // The reason is recorded only when something was moved aside.
    out.replacedBecause = stored.state == StoredKey::State::Missing ? texts::kAuditKeyMissing
                          : stored.blob.empty()                     ? texts::kAuditKeyEmpty
                                                                    : texts::kAuditKeyUnusable;
  }
  return out;
}

}  // namespace CorbalantApp
