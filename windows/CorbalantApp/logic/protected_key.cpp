/*
 * Loads and makes the user-protected 32-byte key. Reading goes through ReadRegularFile and then
 * the host's Unprotect. Making draws random bytes and passes them to the host's Protect, and the
 * caller stores the resulting blob. Every plain copy is wiped once it has been used.
 */
#include "protected_key.h"

#include <cstring>

#include "state_files.h"

namespace CorbalantApp {

// Each copy made by the defaulted copy operations wipes its own array.
ProtectedKey::~ProtectedKey() { kx_secure_zero(bytes.data(), bytes.size()); }

StoredKey ReadProtectedKey(const std::string& path, HostServices& host) {
  StoredKey stored;
  FileRead file = ReadRegularFile(path);
  if (file.state == FileRead::State::Missing) return stored;
  if (file.state == FileRead::State::Unreadable) {
    stored.state = StoredKey::State::Unreadable;
    stored.problem = std::move(file.problem);
    return stored;
  }
  std::vector<uint8_t> plain;
  // The key opens only when the file is non-empty and unprotects to exactly 32 bytes; an empty
  // file becomes Unusable without asking the host.
  const bool opened = !file.bytes.empty() && host.Unprotect(file.bytes, plain) && plain.size() == stored.key.bytes.size();
  if (opened) std::memcpy(stored.key.bytes.data(), plain.data(), stored.key.bytes.size());
  kx_secure_zero(plain.data(), plain.size());
  stored.state = opened ? StoredKey::State::Opened : StoredKey::State::Unusable;
  // With Unusable, the stored bytes are handed back unchanged in blob.
  if (!opened) stored.blob = std::move(file.bytes);
  return stored;
}

NewKeyFailure MakeProtectedKey(HostServices& host, ProtectedKey& key, std::vector<uint8_t>& blob) {
  // With NotProtected, key already holds the new random bytes; only the blob failed.
  if (!RandomBytes(key.bytes)) return NewKeyFailure::NoRandom;
  std::vector<uint8_t> plain(key.bytes.begin(), key.bytes.end());
  const bool protectedOk = host.Protect(plain, blob);
  kx_secure_zero(plain.data(), plain.size());
  return protectedOk ? NewKeyFailure::None : NewKeyFailure::NotProtected;
}

}  // namespace CorbalantApp
