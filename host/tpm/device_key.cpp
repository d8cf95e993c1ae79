/*
 * Creates, stores and loads the user's TPM device key. load_device_key reads the key file from the
 * user config folder. When the file is missing and creation is allowed, it derives the storage
 * primary and has the TPM make the key under it. It writes the marshalled public and private parts
 * into a new private file and then reads that file back, so whichever process wrote first supplies
 * the key. The key and an encrypting session are registered with the TpmConnection, which flushes
 * them, and any failure yields empty handles.
 */
#include "tpm/device_key.h"

#include <tss2/tss2_mu.h>

#include <string>

#include "config/private_file.h"

namespace kxwin {
namespace {

// Shared by both templates: fixedTPM and fixedParent bind the key to this TPM and its parent,
// sensitiveDataOrigin has the TPM generate the secret, userWithAuth allows use with the empty
// password, and noDA keeps failed uses out of dictionary-attack lockout.
constexpr TPMA_OBJECT kKeyAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                                       TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                                       TPMA_OBJECT_NODA;

// An ECC P-256 storage key with no unique value: the same owner seed gives the same key every time.
// (ECC, because TPMs make RSA primaries slowly.)
TPM2B_PUBLIC primary_template() {
  // Zero-initialising leaves the unique field and every unset field empty, so the derived primary
  // depends only on the settings below and the owner seed.
  TPM2B_PUBLIC t{};
  t.publicArea.type = TPM2_ALG_ECC;
  t.publicArea.nameAlg = TPM2_ALG_SHA256;
  // Restricted plus decrypt makes this a storage parent; such a key must name the AES-128-CFB
  // symmetric scheme set below for protecting its children.
  t.publicArea.objectAttributes = kKeyAttributes | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;
  TPMS_ECC_PARMS& ecc = t.publicArea.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_AES;
  ecc.symmetric.keyBits.aes = 128;
  ecc.symmetric.mode.aes = TPM2_ALG_CFB;
  ecc.scheme.scheme = TPM2_ALG_NULL;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return t;
}

// Unrestricted decrypt, so RSA_Encrypt and RSA_Decrypt accept any data; OAEP with SHA-256 is fixed
// in the key itself, and is_device_key_public checks exactly these settings.
TPM2B_PUBLIC device_key_template() {
  TPM2B_PUBLIC t{};
  t.publicArea.type = TPM2_ALG_RSA;
  t.publicArea.nameAlg = TPM2_ALG_SHA256;
  t.publicArea.objectAttributes = kKeyAttributes | TPMA_OBJECT_DECRYPT;
  TPMS_RSA_PARMS& rsa = t.publicArea.parameters.rsaDetail;
  rsa.symmetric.algorithm = TPM2_ALG_NULL;
  rsa.scheme.scheme = TPM2_ALG_OAEP;
  rsa.scheme.details.oaep.hashAlg = TPM2_ALG_SHA256;
  rsa.keyBits = 2048;
  rsa.exponent = 0;  // the default, 65537
  return t;
}

// Uses the owner hierarchy with the empty password and discards the creation outputs; the handle
// is kept on the connection so it is flushed even when a later step fails.
ESYS_TR create_primary(TpmConnection& tpm) {
  const TPM2B_SENSITIVE_CREATE no_auth{};
  const TPM2B_PUBLIC in_public = primary_template();
  const TPM2B_DATA outside{};
  const TPML_PCR_SELECTION no_pcrs{};
  ESYS_TR primary = ESYS_TR_NONE;
  if (Esys_CreatePrimary(tpm.esys(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &no_auth,
                         &in_public, &outside, &no_pcrs, &primary, nullptr, nullptr, nullptr,
                         nullptr) != TSS2_RC_SUCCESS) {
    return ESYS_TR_NONE;
  }
  tpm.keep(primary);
  return primary;
}

struct KeyParts {
  TPM2B_PUBLIC public_part{};
  TPM2B_PRIVATE private_part{};
};

// Sized by the two in-memory structures, which bounds their marshalled pair.
constexpr size_t kKeyFileCapacity = sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE);

// The key file holds the two parts as the TPM marshals them, one after the other.
bool parse_key_file(const uint8_t* bytes, size_t size, KeyParts& parts) {
  // The same offset runs from the public part into the private part, and requiring it to equal
  // size refuses a file with trailing bytes even when both parts parse.
  size_t offset = 0;
  return Tss2_MU_TPM2B_PUBLIC_Unmarshal(bytes, size, &offset, &parts.public_part) == TSS2_RC_SUCCESS &&
         Tss2_MU_TPM2B_PRIVATE_Unmarshal(bytes, size, &offset, &parts.private_part) == TSS2_RC_SUCCESS &&
         offset == size;
}

// Makes a key and writes its file. Exists when another process wrote one first: the caller reads it.
FileOutcome create_key_file(TpmConnection& tpm, ESYS_TR primary, const std::string& path) {
  const TPM2B_SENSITIVE_CREATE no_auth{};
  const TPM2B_PUBLIC in_public = device_key_template();
  const TPM2B_DATA outside{};
  const TPML_PCR_SELECTION no_pcrs{};
  TPM2B_PRIVATE* out_private = nullptr;
  TPM2B_PUBLIC* out_public = nullptr;
  // ESAPI allocates both outputs; they are freed below whatever the result, and the private part
  // comes back wrapped by the primary.
  TSS2_RC rc = Esys_Create(tpm.esys(), primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &no_auth, &in_public,
                           &outside, &no_pcrs, &out_private, &out_public, nullptr, nullptr, nullptr);
  uint8_t bytes[kKeyFileCapacity];
  size_t size = 0;
  // The && chain stops at the first failure, so the outputs are never dereferenced when Create
  // failed; size serves as the running offset, so the private part is written right after the
  // public part.
  bool made = rc == TSS2_RC_SUCCESS && is_device_key_public(*out_public) &&
              Tss2_MU_TPM2B_PUBLIC_Marshal(out_public, bytes, sizeof bytes, &size) == TSS2_RC_SUCCESS &&
              Tss2_MU_TPM2B_PRIVATE_Marshal(out_private, bytes, sizeof bytes, &size) == TSS2_RC_SUCCESS;
  Esys_Free(out_private);
  Esys_Free(out_public);
  // A file another process already wrote is not overwritten; the caller reads back whatever is on
  // disk.
  return made ? write_new_private_file(path, bytes, size) : FileOutcome::Failed;
}

// A salted HMAC session bound to the primary, with AES-128-CFB parameter encryption in both
// directions.
ESYS_TR start_encrypting_session(TpmConnection& tpm, ESYS_TR primary) {
  TPMT_SYM_DEF aes{};
  aes.algorithm = TPM2_ALG_AES;
  aes.keyBits.aes = 128;
  aes.mode.aes = TPM2_ALG_CFB;
  ESYS_TR session = ESYS_TR_NONE;
  if (Esys_StartAuthSession(tpm.esys(), primary, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, nullptr,
                            TPM2_SE_HMAC, &aes, TPM2_ALG_SHA256, &session) != TSS2_RC_SUCCESS) {
    return ESYS_TR_NONE;
  }
  // Kept before the attributes are set, so the session is still flushed if that call fails.
  tpm.keep(session);
  const TPMA_SESSION encrypt_both_ways =
      TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT | TPMA_SESSION_CONTINUESESSION;
  // The 0xff mask replaces every attribute bit with the value given; continueSession keeps the
  // session open after each command.
  if (Esys_TRSess_SetAttributes(tpm.esys(), session, encrypt_both_ways, 0xff) != TSS2_RC_SUCCESS) {
    return ESYS_TR_NONE;
  }
  return session;
}

}  // namespace

TPMT_RSA_DECRYPT device_key_scheme() {
  TPMT_RSA_DECRYPT scheme{};
  scheme.scheme = TPM2_ALG_OAEP;
  scheme.details.oaep.hashAlg = TPM2_ALG_SHA256;
  return scheme;
}

// The usage mask requires decrypt set and both sign and restricted clear, so a storage key is
// refused; a unique size of 256 means a 2048-bit modulus.
bool is_device_key_public(const TPM2B_PUBLIC& key) {
  const TPMT_PUBLIC& area = key.publicArea;
  const TPMS_RSA_PARMS& rsa = area.parameters.rsaDetail;
  const TPMA_OBJECT usage = TPMA_OBJECT_DECRYPT | TPMA_OBJECT_SIGN_ENCRYPT | TPMA_OBJECT_RESTRICTED;
  return area.type == TPM2_ALG_RSA && (area.objectAttributes & usage) == TPMA_OBJECT_DECRYPT &&
         rsa.keyBits == 2048 && area.unique.rsa.size == kWrappedSize && rsa.scheme.scheme == TPM2_ALG_OAEP &&
         rsa.scheme.details.oaep.hashAlg == TPM2_ALG_SHA256;
}

// Without create, a missing file returns before any TPM command, so nothing is made.
LoadedDeviceKey load_device_key(TpmConnection& tpm, bool create) {
  std::string folder = user_config_folder(create);
  if (folder.empty()) return {};
  const std::string path = folder + "/" + kDeviceKeyName;
  uint8_t bytes[kKeyFileCapacity];
  size_t size = 0;
  FileOutcome read = read_private_file(path, bytes, sizeof bytes, &size);
  if (read == FileOutcome::Failed || (read == FileOutcome::Missing && !create)) return {};
  ESYS_TR primary = create_primary(tpm);
  if (primary == ESYS_TR_NONE) return {};
  // Both Done and Exists lead to a fresh read, so two racing creators both load the file that is
  // actually on disk.
  if (read == FileOutcome::Missing) {
    FileOutcome made = create_key_file(tpm, primary, path);
    if (made == FileOutcome::Failed || read_private_file(path, bytes, sizeof bytes, &size) != FileOutcome::Done) {
      return {};
    }
  }
  KeyParts parts;
  // The file is parsed and its public part checked before loading, so a file holding any other
  // kind of key is refused.
  if (!parse_key_file(bytes, size, parts) || !is_device_key_public(parts.public_part)) return {};
  LoadedDeviceKey loaded;
  if (Esys_Load(tpm.esys(), primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &parts.private_part,
                &parts.public_part, &loaded.key) != TSS2_RC_SUCCESS) {
    return {};
  }
  // Kept before the session is started, so the key is flushed even when the session cannot be
  // made.
  tpm.keep(loaded.key);
  loaded.session = start_encrypting_session(tpm, primary);
  if (loaded.session == ESYS_TR_NONE) return {};
  return loaded;
}

}  // namespace kxwin
