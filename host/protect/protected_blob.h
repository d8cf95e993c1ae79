// The protected blob: version (1 byte) | nonce (12) | AES-256-GCM ciphertext | tag (16), with
// "Lumetrax" as additional data, under the user key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protect/user_key.h"

namespace kxwin {

inline constexpr uint8_t kProtectedBlobVersion = 1;
inline constexpr size_t kProtectedNonceSize = 12;
inline constexpr size_t kProtectedTagSize = 16;
inline constexpr size_t kProtectedOverhead = 1 + kProtectedNonceSize + kProtectedTagSize;

// Writes len + kProtectedOverhead bytes to blob.
bool seal_protected_blob(const UserKey& key, const uint8_t* plain, size_t len, uint8_t* blob);

// Writes blob_len - kProtectedOverhead bytes to plain; on failure plain holds no plaintext.
bool open_protected_blob(const UserKey& key, const uint8_t* blob, size_t blob_len, uint8_t* plain);

}  // namespace kxwin
