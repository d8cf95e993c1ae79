#include "audit_history.h"

#include <sys/stat.h>

#include <cstdio>

#include "state_files.h"

namespace CorbalantApp {

namespace {

constexpr const char* kMoved[] = {"audit.log", "audit.log.1", "audit.head"};
constexpr const char* kKey = "audit.key";

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Suffix(int n) { return ".earlier-key-" + std::to_string(n); }

bool SuffixFree(const std::string& dataDir, int n) {
  for (const char* name : kMoved)
    if (Exists(dataDir + "/" + name + Suffix(n))) return false;
  return !Exists(dataDir + "/" + kKey + Suffix(n));
}

}  // namespace

bool SetAsideAuditHistory(const std::string& dataDir, const std::vector<uint8_t>& replacedKeyBlob) {
  if (!Exists(dataDir + "/audit.log") && !Exists(dataDir + "/audit.log.1")) return true;
  int n = 1;
  while (!SuffixFree(dataDir, n)) ++n;
  bool ok = replacedKeyBlob.empty() || WriteFileBytes(dataDir + "/" + kKey + Suffix(n), replacedKeyBlob);
  for (const char* name : kMoved) {
    std::string from = dataDir + "/" + name;
    if (Exists(from) && std::rename(from.c_str(), (from + Suffix(n)).c_str()) != 0) ok = false;
  }
  return ok;
}

}  // namespace CorbalantApp
