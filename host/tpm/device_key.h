// The "Lumetrax-DeviceKey": an RSA-2048 decryption key for OAEP with SHA-256, made by the TPM under
// the owner's storage primary, which is derived again from its fixed template at every use. Its
// public part and its TPM-protected private part live in the user's file of that name (0600), so
// the key belongs to the user and works only with this TPM.
#pragma once

#include <tss2/tss2_esys.h>

#include <cstddef>

#include "tpm/tpm_connection.h"

namespace kxwin {

inline constexpr char kDeviceKeyName[] = "Lumetrax-DeviceKey";
// A wrapped secret is one RSA-2048 block.
inline constexpr size_t kWrappedSize = 256;

// OAEP with SHA-256; the label is always empty.
TPMT_RSA_DECRYPT device_key_scheme();

// True for the key this store makes: RSA-2048, unrestricted decryption only, OAEP with SHA-256.
bool is_device_key_public(const TPM2B_PUBLIC& key);

// The device key loaded into the TPM, and a session salted by the storage primary that encrypts
// the parameters carrying the secret, so the secret never crosses the bus to the TPM in the clear.
// The connection flushes both.
struct LoadedDeviceKey {
  ESYS_TR key = ESYS_TR_NONE;
  ESYS_TR session = ESYS_TR_NONE;
};

// Loads the user's device key. With `create`, a missing key is made first (and its file written
// whole or not at all); without, a missing key fails and nothing is made. Both handles are
// ESYS_TR_NONE on any failure.
LoadedDeviceKey load_device_key(TpmConnection& tpm, bool create);

}  // namespace kxwin
