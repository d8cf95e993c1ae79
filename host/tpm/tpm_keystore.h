// The device key store the core binds a container with: wrap and unwrap under the user's TPM
// device key, OAEP with SHA-256 and no label. Every failure is -10.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxwin {

inline constexpr int kDeviceMismatch = -10;

// Creates the device key on first use. *blob (kWrappedSize bytes) is released with kx_free.
int tpm_wrap(void* user, const uint8_t* secret, size_t secret_len, void** blob, size_t* blob_len);
// Never creates a key. 0 only when the blob decrypts to exactly secret_len bytes.
int tpm_unwrap(void* user, const void* blob, size_t blob_len, uint8_t* secret, size_t secret_len);

}  // namespace kxwin
