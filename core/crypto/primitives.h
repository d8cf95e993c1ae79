// The cryptographic primitives of the core, over OpenSSL's default library context. Every function
// checks its argument sizes and never leaves partial output of a failed operation behind.
#pragma once

#include <openssl/params.h>

#include <cstddef>
#include <string>

#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
inline constexpr size_t kSha256Size = 32;

Result<void> aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                            MutableBytes out, MutableBytes tag);
// On any failure `out` is left all zero: plaintext never survives a failed open.
Result<void> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                            ByteView tag, MutableBytes out);

bool ct_equal(ByteView a, ByteView b);
Result<SecureBytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, size_t out_len);
Result<void> hmac_sha256(ByteView key, ByteView data, MutableBytes out);
Result<void> sha256(ByteView data, MutableBytes out);
Result<void> random_bytes(MutableBytes out);

std::string to_hex(ByteView bytes);

// The oldest error of this thread's OpenSSL queue as "openssl: ...", clearing the queue.
std::string openssl_error_text();
Error openssl_failure(const char* message);

// An OpenSSL octet-string parameter over a span, empty spans included.
OSSL_PARAM octet_param(const char* name, ByteView bytes);

}  // namespace kx
