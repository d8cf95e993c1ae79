// A device key store for tests: RSA-OAEP with SHA-256 under a 2048-bit key made for the test, as a
// TPM-backed store wraps the device secret. Statuses can be forced to prove how callers react.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kx.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace kx::testing {

class TestKeystore {
 public:
  TestKeystore();
  ~TestKeystore();
  TestKeystore(const TestKeystore&) = delete;
  TestKeystore& operator=(const TestKeystore&) = delete;

  // The record handed to the core; valid while this object lives.
  const kx_keystore* record() const { return &record_; }

  // Non-zero: the callback returns this status instead of working.
  int wrap_status = 0;
  int unwrap_status = 0;
  // wrap reports success but hands back no blob.
  bool wrap_empty = false;
  int wrap_calls = 0;

 private:
  static int wrap(void* user, const uint8_t* secret, size_t secret_len, void** blob, size_t* blob_len);
  static int unwrap(void* user, const void* blob, size_t blob_len, uint8_t* secret, size_t secret_len);

  EVP_PKEY* key_ = nullptr;
  kx_keystore record_{};
};

}  // namespace kx::testing
