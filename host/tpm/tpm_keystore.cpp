/*
 * Implements the kx_keystore wrap and unwrap callbacks on the TPM. Each call opens its own
 * TpmConnection, loads the device key (creating it only when wrapping) and runs RSA encrypt or
 * decrypt through the encrypting session. Every failure, thrown exceptions included, returns
 * kDeviceMismatch. kxwin_tpm_keystore fills in the keystore only when a TPM answers.
 */
#include "tpm/tpm_keystore.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "kxwin.h"
#include "tpm/device_key.h"
#include "tpm/tpm_connection.h"

namespace kxwin {
namespace {

// Wipes and releases a buffer ESAPI allocated for a result.
void release_wiped(TPM2B_PUBLIC_KEY_RSA* data) {
  // The buffer held the plaintext secret, so it is wiped before ESAPI frees it.
  if (data != nullptr) OPENSSL_cleanse(data, sizeof *data);
  Esys_Free(data);
}

}  // namespace

int tpm_wrap(void*, const uint8_t* secret, size_t secret_len, void** blob, size_t* blob_len) {
  TPM2B_PUBLIC_KEY_RSA message{};
  // A zero-length secret, or one larger than the message buffer, is refused before the TPM is
  // opened.
  if (secret == nullptr || blob == nullptr || blob_len == nullptr || secret_len == 0 ||
      secret_len > sizeof message.buffer) {
    return kDeviceMismatch;
  }
  try {
    auto tpm = TpmConnection::open();
    const LoadedDeviceKey device = tpm ? load_device_key(*tpm, true) : LoadedDeviceKey{};
    if (device.key == ESYS_TR_NONE) return kDeviceMismatch;
    // The length fits UINT16 because it was bounded by the buffer size above.
    message.size = static_cast<UINT16>(secret_len);
    std::memcpy(message.buffer, secret, secret_len);
    const TPMT_RSA_DECRYPT scheme = device_key_scheme();
    const TPM2B_DATA no_label{};
    TPM2B_PUBLIC_KEY_RSA* wrapped = nullptr;
    TSS2_RC rc = Esys_RSA_Encrypt(tpm->esys(), device.key, device.session, ESYS_TR_NONE, ESYS_TR_NONE, &message,
                                  &scheme, &no_label, &wrapped);
    // The plaintext copy is wiped as soon as the encrypt returns, whatever the result.
    OPENSSL_cleanse(&message, sizeof message);
    // Only a full 256-byte block is accepted; the copy is heap-allocated so the caller owns it.
    void* out = rc == TSS2_RC_SUCCESS && wrapped->size == kWrappedSize ? std::malloc(kWrappedSize) : nullptr;
    if (out != nullptr) std::memcpy(out, wrapped->buffer, kWrappedSize);
    Esys_Free(wrapped);
    if (out == nullptr) return kDeviceMismatch;
    *blob = out;
    *blob_len = kWrappedSize;
    return 0;
  } catch (...) {
    // The exception path wipes the plaintext too.
    OPENSSL_cleanse(&message, sizeof message);
    return kDeviceMismatch;
  }
}

int tpm_unwrap(void*, const void* blob, size_t blob_len, uint8_t* secret, size_t secret_len) {
  if (blob == nullptr || secret == nullptr || blob_len != kWrappedSize) return kDeviceMismatch;
  try {
    auto tpm = TpmConnection::open();
    const LoadedDeviceKey device = tpm ? load_device_key(*tpm, false) : LoadedDeviceKey{};
    if (device.key == ESYS_TR_NONE) return kDeviceMismatch;
    TPM2B_PUBLIC_KEY_RSA wrapped{};
    wrapped.size = static_cast<UINT16>(kWrappedSize);
    std::memcpy(wrapped.buffer, blob, kWrappedSize);
    const TPMT_RSA_DECRYPT scheme = device_key_scheme();
    const TPM2B_DATA no_label{};
    TPM2B_PUBLIC_KEY_RSA* message = nullptr;
    TSS2_RC rc = Esys_RSA_Decrypt(tpm->esys(), device.key, device.session, ESYS_TR_NONE, ESYS_TR_NONE, &wrapped,
                                  &scheme, &no_label, &message);
    // A decrypted length other than secret_len fails and leaves secret untouched.
    const bool ok = rc == TSS2_RC_SUCCESS && message->size == secret_len;
    if (ok) std::memcpy(secret, message->buffer, secret_len);
    release_wiped(message);
    return ok ? 0 : kDeviceMismatch;
  } catch (...) {
    return kDeviceMismatch;
  }
}

}  // namespace kxwin

// Available means a connection opened and the TPM answered a command; the connection closes at
// once.
extern "C" KXWIN_API int kxwin_tpm_available(void) {
  try {
    return kxwin::TpmConnection::open() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Returns 0 and leaves ks unchanged when there is no TPM; user is null because both callbacks
// ignore that argument.
extern "C" KXWIN_API int kxwin_tpm_keystore(kx_keystore* ks) {
  if (ks == nullptr || kxwin_tpm_available() == 0) return 0;
  ks->wrap = &kxwin::tpm_wrap;
  ks->unwrap = &kxwin::tpm_unwrap;
  ks->user = nullptr;
  return 1;
}
