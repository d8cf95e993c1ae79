/*
 * Wraps OpenSSL's default library context for AES-256-GCM, HKDF-SHA256, HMAC-SHA256, SHA-256 and
 * random bytes, plus hex text and OpenSSL error reporting. Each public function checks argument
 * sizes first, then holds its OpenSSL objects in unique_ptrs so every return path frees them.
 * Failures become Error values through openssl_failure, which drains the thread's OpenSSL error
 * queue. It must run right after the failing OpenSSL call, so that the error it reads belongs to
 * that call. The seal and open pair share one fetched cipher, and each calls gcm_init before
 * gcm_aad.
 */
#include "crypto/primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>

namespace kx {
namespace {

struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
struct KdfFree { void operator()(EVP_KDF* k) const { EVP_KDF_free(k); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); } };
struct MacFree { void operator()(EVP_MAC* m) const { EVP_MAC_free(m); } };
struct MacCtxFree { void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); } };
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Kdf = std::unique_ptr<EVP_KDF, KdfFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// OpenSSL's cipher update calls take int lengths. Inputs above INT_MAX are refused rather than
// truncated by the cast.
constexpr size_t kMaxGcmLength = INT_MAX;

}  // namespace

OSSL_PARAM octet_param(const char* name, ByteView bytes) {
  // OpenSSL refuses a null pointer even for zero bytes; an empty span still needs an address.
  static const uint8_t empty = 0;
  // Never written through: the cast only satisfies OpenSSL's parameter type.
  return OSSL_PARAM_construct_octet_string(name, const_cast<uint8_t*>(bytes.empty() ? &empty : bytes.data()),
                                           bytes.size());
}

namespace {

bool gcm_sizes_ok(ByteView key, ByteView nonce, ByteView aad, ByteView in, size_t out_len, size_t tag_len) {
  // Everything but the data has a fixed size: a 32-byte key, a 12-byte nonce and a 16-byte tag.
  // The output must be exactly as long as the input, since GCM adds no padding.
  return key.size() == kAesKeySize && nonce.size() == kGcmNonceSize && tag_len == kGcmTagSize &&
         out_len == in.size() && in.size() <= kMaxGcmLength && aad.size() <= kMaxGcmLength;
}

// Fetched once: OpenSSL 3 looks an implicitly named cipher up again at every initialisation.
const EVP_CIPHER* aes256gcm_cipher() {
  // Initialised once under C++ static-local rules and never freed. A failed fetch stays null for
  // the rest of the process.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Starts an AES-256-GCM context with a 12-byte nonce, for encryption (enc = 1) or decryption (0).
bool gcm_init(EVP_CIPHER_CTX* ctx, int enc, ByteView key, ByteView nonce) {
  // Order matters. The cipher is set first without a key, then the nonce length, and only then the
  // key and nonce, since the IV length must be known before the nonce is loaded.
  return EVP_CipherInit_ex(ctx, aes256gcm_cipher(), nullptr, nullptr, nullptr, enc) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) == 1 &&
         EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), enc) == 1;
}

bool gcm_aad(EVP_CIPHER_CTX* ctx, ByteView aad) {
  int len = 0;
  // With a null output pointer, the update feeds authenticated data instead of encrypting it.
  // Empty AAD skips the call.
  return aad.empty() || EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
}

}  // namespace

Result<void> aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                            MutableBytes out, MutableBytes tag) {
  if (!gcm_sizes_ok(key, nonce, aad, plaintext, out.size(), tag.size()))
    return Error{Status::InvalidArg, "aes256gcm_seal: bad argument sizes"};
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error{Status::OutOfMemory, "EVP_CIPHER_CTX_new"};
  if (!gcm_init(ctx.get(), 1, key, nonce)) return openssl_failure("gcm encrypt init failed");
  if (!gcm_aad(ctx.get(), aad)) return openssl_failure("gcm aad failed");
  int len = 0;
  // Empty plaintext skips the update, and the tag then covers only the AAD. For GCM the update
  // writes exactly plaintext.size() bytes.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return openssl_failure("gcm encrypt update failed");
  // GCM is a stream mode: final never emits bytes, but it needs a valid pointer.
  uint8_t tail[16];
  if (EVP_EncryptFinal_ex(ctx.get(), tail, &len) != 1) return openssl_failure("gcm encrypt final failed");
  // The tag can be read only after final has finished the authentication computation.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1)
    return openssl_failure("gcm get tag failed");
  return ok();
}

Result<void> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                            ByteView tag, MutableBytes out) {
  if (!gcm_sizes_ok(key, nonce, aad, ciphertext, out.size(), tag.size()))
    return Error{Status::InvalidArg, "aes256gcm_open: bad argument sizes"};
  // Decrypted bytes are written into out before the tag is checked, so every failure after the
  // size check goes through fail and zeroes them.
  auto fail = [&](Error e) -> Result<void> {
    secure_zero(out.data(), out.size());
    return e;
  };
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(Error{Status::OutOfMemory, "EVP_CIPHER_CTX_new"});
  if (!gcm_init(ctx.get(), 0, key, nonce)) return fail(openssl_failure("gcm decrypt init failed"));
  if (!gcm_aad(ctx.get(), aad)) return fail(openssl_failure("gcm aad failed"));
  int len = 0;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1)
    return fail(openssl_failure("gcm decrypt update failed"));
  // Copied into a local buffer because the set-tag control takes a non-const pointer, while tag is
  // read-only.
  uint8_t expected_tag[kGcmTagSize];
  std::memcpy(expected_tag, tag.data(), kGcmTagSize);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), expected_tag) != 1)
    return fail(openssl_failure("gcm set tag failed"));
  uint8_t tail[16];
  // Final is where GCM compares the tag. A mismatch is reported as Corrupted, and OpenSSL's queue
  // is cleared so the error does not surface in a later message.
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
    ERR_clear_error();
    return fail(Error{Status::Corrupted, "authentication tag mismatch"});
  }
  return ok();
}

bool ct_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Empty spans may carry null data, so CRYPTO_memcmp is not called for them. Only the lengths are
  // compared in variable time.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<SecureBytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, size_t out_len) {
  // HKDF can produce at most 255 hash lengths: 255 * 32 = 8160 bytes. An empty salt is allowed and
  // reaches OpenSSL through octet_param.
  if (ikm.empty() || out_len < 1 || out_len > 255 * kSha256Size)
    return Error{Status::InvalidArg, "hkdf_sha256: bad argument"};
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return openssl_failure("HKDF not available");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Error{Status::OutOfMemory, "EVP_KDF_CTX_new"};
  SecureBytes out(out_len);
  // A writable array because OSSL_PARAM_construct_utf8_string takes char*. A length of 0 lets
  // OpenSSL measure the string.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", digest, 0),
      octet_param("key", ikm),
      octet_param("salt", salt),
      octet_param("info", info),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return openssl_failure("hkdf derive failed");
  return out;
}

Result<void> hmac_sha256(ByteView key, ByteView data, MutableBytes out) {
  if (out.size() != kSha256Size || key.empty()) return Error{Status::InvalidArg, "hmac_sha256: bad argument"};
  Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return openssl_failure("HMAC not available");
  MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return Error{Status::OutOfMemory, "EVP_MAC_CTX_new"};
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  size_t len = 0;
  // Any of the three steps failing, or a MAC length other than 32, is reported as one HMAC
  // failure.
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != kSha256Size)
    return openssl_failure("HMAC failed");
  return ok();
}

Result<void> sha256(ByteView data, MutableBytes out) {
  if (out.size() != kSha256Size) return Error{Status::InvalidArg, "sha256: out must be 32 bytes"};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != kSha256Size)
    return openssl_failure("EVP_Digest failed");
  return ok();
}

Result<void> random_bytes(MutableBytes out) {
  if (out.empty()) return ok();
  // RAND_bytes takes an int count, so larger buffers are refused rather than truncated.
  if (out.size() > static_cast<size_t>(INT_MAX)) return Error{Status::InvalidArg, "random_bytes: too large"};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return openssl_failure("RAND_bytes failed");
  return ok();
}

std::string to_hex(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first: the byte 0xA7 gives 'a' then '7'.
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

std::string openssl_error_text() {
  // ERR_get_error removes and returns the oldest code. The rest of the queue is then cleared, so a
  // later call does not report stale entries.
  unsigned long code = ERR_get_error();
  if (code == 0) return "openssl: unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::string("openssl: ") + buf;
}

Error openssl_failure(const char* message) {
  // Example: "hkdf derive failed" becomes "hkdf derive failed (openssl: ...)" with
  // Status::Internal.
  return Error{Status::Internal, std::string(message) + " (" + openssl_error_text() + ")"};
}

}  // namespace kx
