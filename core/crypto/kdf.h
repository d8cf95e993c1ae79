// Password-based key derivation: Argon2id and scrypt with the parameters stored in a container.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {

inline constexpr uint8_t kKdfArgon2id = 1;
inline constexpr uint8_t kKdfScrypt = 2;

struct KdfParams {
  uint8_t id = kKdfArgon2id;
  uint32_t memcost = 0;     // Argon2id: KiB of memory; scrypt: N
  uint32_t iterations = 0;  // Argon2id passes; unused by scrypt
  uint32_t lanes = 0;       // Argon2id parallelism; scrypt p (r is fixed at 8)
  std::array<uint8_t, 32> salt{};
};

KdfParams default_kdf_params();  // Argon2id, 256 MiB, 3 passes, 4 lanes
KdfParams light_kdf_params();    // Argon2id, 8 MiB, 1 pass, 1 lane

// The most a derivation may cost. A container file names its own KDF costs in plain text, and
// anyone may hand one over: opening it must not hang the caller or take the machine's memory. The
// limits lie far above the costliest set the system makes (1 GiB, 4 passes).
inline constexpr uint32_t kMaxArgon2MemoryKib = 4u << 20;  // 4 GiB
inline constexpr uint32_t kMaxArgon2Iterations = 16;
inline constexpr uint32_t kMaxScryptN = 1u << 22;  // 4 GiB at r = 8
inline constexpr uint32_t kMaxScryptP = 16;

// The checks kdf_derive makes of the parameters (not the salt) before it derives anything.
Result<void> check_kdf_params(const KdfParams& params);

// Allows OpenSSL a pool of 8 threads once per process, when it offers one. Always ok.
Result<void> init_crypto_threads();

Result<SecureBytes> kdf_derive(ByteView password, const KdfParams& params, size_t out_len);

// The two derivations with an explicit salt; kdf_derive passes the container's 32-byte salt.
// Their parameters are checked by kdf_derive.
Result<SecureBytes> derive_argon2id(ByteView password, ByteView salt, uint32_t iterations, uint32_t memcost_kib,
                                    uint32_t lanes, size_t out_len);
Result<SecureBytes> derive_scrypt(ByteView password, ByteView salt, uint64_t n, uint32_t r, uint32_t p,
                                  size_t out_len);

}  // namespace kx
