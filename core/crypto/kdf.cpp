/*
 * Derives keys from passwords with Argon2id or scrypt through OpenSSL's KDF interface, and falls
 * back to the reference Argon2 library when OpenSSL has no Argon2id. kdf_derive is the entry
 * point. It bounds the output length, checks the parameters against the header's limits, sets up
 * OpenSSL's thread pool once, then dispatches on the parameter id. Every Argon2id derivation
 * through OpenSSL reads the flag set by init_crypto_threads to decide whether its lanes may run in
 * parallel.
 */
#include "crypto/kdf.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/primitives.h"

#if OPENSSL_VERSION_NUMBER >= 0x30200000L
#include <openssl/thread.h>
#endif

namespace kx {
namespace {

struct KdfFree { void operator()(EVP_KDF* k) const { EVP_KDF_free(k); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); } };
using Kdf = std::unique_ptr<EVP_KDF, KdfFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Caps OpenSSL's thread pool and the reference library's thread count. Lanes above it still run,
// but on fewer threads.
constexpr uint32_t kMaxThreads = 8;
// Written only inside init_crypto_threads's call_once. Until then, or when OpenSSL refused a pool,
// Argon2id through OpenSSL runs on one thread.
bool max_threads_ok = false;

// OpenSSL 3.2 and later ship Argon2id; earlier libraries have none, so its absence is expected.
Kdf fetch_openssl_argon2id() {
  // A failed fetch leaves an error on this thread's OpenSSL queue. Clearing it stops a later
  // openssl_failure from reporting this expected miss in place of its own error.
  Kdf kdf(EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr));
  if (!kdf) ERR_clear_error();
  return kdf;
}

Result<SecureBytes> derive_argon2id_openssl(EVP_KDF* kdf, ByteView password, ByteView salt, uint32_t iterations,
                                            uint32_t memcost, uint32_t lanes, size_t out_len) {
  KdfCtx ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return Error{Status::OutOfMemory, "EVP_KDF_CTX_new"};
  SecureBytes out(out_len);
  // Threads change only speed, not output. Lanes stays as given, so the key is the same whether or
  // not a pool was granted.
  uint32_t threads = max_threads_ok ? lanes : 1;
  uint64_t size = out_len;
  OSSL_PARAM params[] = {
      octet_param("pass", password),
      octet_param("salt", salt),
      OSSL_PARAM_construct_uint32("iter", &iterations),
      OSSL_PARAM_construct_uint32("memcost", &memcost),
      OSSL_PARAM_construct_uint32("lanes", &lanes),
      OSSL_PARAM_construct_uint32("threads", &threads),
      OSSL_PARAM_construct_uint64("size", &size),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return openssl_failure("argon2id derive failed");
  return out;
}

Result<SecureBytes> derive_argon2id_reference(ByteView password, ByteView salt, uint32_t iterations,
                                              uint32_t memcost, uint32_t lanes, size_t out_len) {
  SecureBytes out(out_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out_len);
  ctx.pwd = const_cast<uint8_t*>(password.data());  // read only: ARGON2_FLAG_CLEAR_PASSWORD is not set
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = iterations;
  ctx.m_cost = memcost;
  ctx.lanes = lanes;
  // Example: 4 lanes run on 4 threads and 16 lanes on 8. The lane count alone shapes the output.
  ctx.threads = std::min(lanes, kMaxThreads);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK)
    return Error{Status::Internal, std::string("argon2id derive failed (argon2: ") + argon2_error_message(rc) + ")"};
  return out;
}

}  // namespace

// Argon2id memcost is in KiB, so 262144 is 256 MiB and 8192 is 8 MiB. Both sets meet the 8
// KiB-per-lane minimum that check_kdf_params enforces.
KdfParams default_kdf_params() { return KdfParams{kKdfArgon2id, 262144, 3, 4, {}}; }
KdfParams light_kdf_params() { return KdfParams{kKdfArgon2id, 8192, 1, 1, {}}; }

Result<void> init_crypto_threads() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until the flag is set. A derivation started
  // after this returns therefore sees the final value.
  std::call_once(once, [] {
#if OPENSSL_VERSION_NUMBER >= 0x30200000L
    max_threads_ok = OSSL_set_max_threads(nullptr, kMaxThreads) == 1;
#else
    max_threads_ok = false;  // this OpenSSL has no thread pool; the reference library runs its own threads
#endif
  });
  return ok();
}

Result<SecureBytes> derive_argon2id(ByteView password, ByteView salt, uint32_t iterations, uint32_t memcost_kib,
                                    uint32_t lanes, size_t out_len) {
  // The OpenSSL implementation is fetched again on every call. Without it, the reference library
  // computes the same Argon2id v1.3 from the same parameters.
  if (Kdf kdf = fetch_openssl_argon2id())
    return derive_argon2id_openssl(kdf.get(), password, salt, iterations, memcost_kib, lanes, out_len);
  return derive_argon2id_reference(password, salt, iterations, memcost_kib, lanes, out_len);
}

Result<SecureBytes> derive_scrypt(ByteView password, ByteView salt, uint64_t n, uint32_t r, uint32_t p,
                                  size_t out_len) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
  if (!kdf) {
    ERR_clear_error();
    return Error{Status::Internal, "KDF not available: SCRYPT (OpenSSL >= 3.2 required)"};
  }
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Error{Status::OutOfMemory, "EVP_KDF_CTX_new"};
  SecureBytes out(out_len);
  // Memory ceiling for OpenSSL, at 2048 bytes per unit of N + p + 512. Example: N = 2^20 and p = 1
  // give (1048576 + 1 + 512) * 2048 = 2148534272 bytes.
  uint64_t maxmem = (n + p + 512) * 2048;
  OSSL_PARAM params[] = {
      octet_param("pass", password),
      octet_param("salt", salt),
      OSSL_PARAM_construct_uint64("n", &n),
      OSSL_PARAM_construct_uint32("r", &r),
      OSSL_PARAM_construct_uint32("p", &p),
      OSSL_PARAM_construct_uint64("maxmem_bytes", &maxmem),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return openssl_failure("scrypt derive failed");
  return out;
}

Result<void> check_kdf_params(const KdfParams& params) {
  if (params.lanes < 1) return Error{Status::InvalidArg, "kdf_derive: parallelism must be >= 1"};
  if (params.id == kKdfArgon2id) {
    // Widening to 64 bits keeps 8 * lanes from wrapping: lanes = 2^29 would give 0 in 32 bits and
    // pass. Argon2 needs 8 KiB per lane, so 4 lanes need memcost >= 32.
    if (uint64_t{params.memcost} < 8 * uint64_t{params.lanes} || params.iterations < 1 ||
        params.memcost > kMaxArgon2MemoryKib || params.iterations > kMaxArgon2Iterations)
      return Error{Status::InvalidArg, "kdf_derive: argon2 params out of range"};
    return ok();
  }
  if (params.id == kKdfScrypt) {
    uint32_t n = params.memcost;
    // Power-of-two test: 16 & 15 is 0 and passes, while 24 & 23 is 16 and fails. The n < 2 test
    // rejects 0 and 1, which the bit test alone would accept.
    if (n < 2 || (n & (n - 1)) != 0)
      return Error{Status::InvalidArg, "kdf_derive: scrypt N must be a power of two >= 2"};
    if (n > kMaxScryptN || params.lanes > kMaxScryptP)
      return Error{Status::InvalidArg, "kdf_derive: scrypt params out of range"};
    return ok();
  }
  return Error{Status::InvalidArg, "kdf_derive: unknown kdf id"};
}

Result<SecureBytes> kdf_derive(ByteView password, const KdfParams& params, size_t out_len) {
  // Checked before parameters or threads, so a bad length costs nothing. The 1024 bound also keeps
  // the reference library's uint32_t length cast exact.
  if (out_len < 1 || out_len > 1024) return Error{Status::InvalidArg, "kdf_derive: bad out_len"};
  KX_TRY(check_kdf_params(params));
  KX_TRY(init_crypto_threads());
  ByteView salt(params.salt.data(), params.salt.size());
  if (params.id == kKdfArgon2id)
    return derive_argon2id(password, salt, params.iterations, params.memcost, params.lanes, out_len);
  // Only scrypt reaches here, because check_kdf_params rejected unknown ids. memcost becomes N,
  // lanes becomes p, r is fixed at 8, and iterations is ignored.
  return derive_scrypt(password, salt, params.memcost, 8, params.lanes, out_len);
}

}  // namespace kx
