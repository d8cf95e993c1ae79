#include "protected_key.h"

#include <cstring>

#include "state_files.h"

namespace CorbalantApp {

ProtectedKey::~ProtectedKey() { kx_secure_zero(bytes.data(), bytes.size()); }

std::optional<ProtectedKey> LoadOrCreateProtectedKey(const std::string& path, HostServices& host) {
  ProtectedKey key;
  std::vector<uint8_t> stored = ReadFileBytes(path);
  if (!stored.empty()) {
    std::vector<uint8_t> plain;
    bool opened = host.Unprotect(stored, plain) && plain.size() == key.bytes.size();
    if (opened) std::memcpy(key.bytes.data(), plain.data(), key.bytes.size());
    kx_secure_zero(plain.data(), plain.size());
    if (opened) return key;
    key.replacedBlob = std::move(stored);
  }

  if (!RandomBytes(key.bytes)) return std::nullopt;
  key.fresh = true;
  std::vector<uint8_t> plain(key.bytes.begin(), key.bytes.end());
  std::vector<uint8_t> blob;
  if (host.Protect(plain, blob)) WriteFileBytes(path, blob);
  kx_secure_zero(plain.data(), plain.size());
  return key;
}

}  // namespace CorbalantApp
