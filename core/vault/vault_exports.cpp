// Exports that make, inspect and free a vault handle: argument checks and record copies around the
// container's own create and open paths, and the unlock events.
#include <bit>
#include <cstring>
#include <mutex>

#include "audit/default_audit.h"
#include "frame/frame.h"
#include "fs/fs_handle.h"
#include "kx.h"
#include "platform/file.h"
#include "recovery/recovery_phrase.h"
#include "vault/vault_audit.h"
#include "vault/new_volume.h"
#include "vault/vault_handle.h"
#include "vault/vault_records.h"

namespace kx {
namespace {

constexpr int kInvalidArg = static_cast<int>(Status::InvalidArg);
// Size of the buffer handed to the key store's unwrap. It is the same 32 bytes as the secret
// kx_vault_bind_device wraps.
constexpr size_t kDeviceSecretSize = 32;

// On failure, *out is left as the caller set it. On success, the container moves into a new handle
// whose policy is default-constructed, and the last error is cleared.
int make_vault(Result<std::unique_ptr<Container>> opened, kx_vault** out) {
  if (!opened.ok()) return report_error(opened.error());
  *out = new kx_vault{std::move(opened).value(), {}};
  clear_last_error();
  return 0;
}

// The audit must read the result before make_vault moves the container out of it.
int open_and_audit(const char* path, Result<std::unique_ptr<Container>> opened, kx_vault** out) {
  audit_unlock(path, opened);
  return make_vault(std::move(opened), out);
}

}  // namespace
}  // namespace kx

using namespace kx;

extern "C" {

KX_API int kx_vault_create(const char* path, void* password, size_t password_len, const kx_create_params* params,
                           kx_vault** out) {
  return guarded([&] {
    if (path == nullptr || params == nullptr || out == nullptr) return fail_with(kInvalidArg, "null argument");
    *out = nullptr;
    CreateRequest request = read_create_params(*params);
    SecureBytes secret = copy_secret(password, password_len);
    auto created = Container::create(path, secret, request.params);
    if (!created.ok()) return report_error(created.error());
    // If formatting fails, the half-made container is closed and its file removed. The delete's
    // own result is ignored, so the format error is the one reported.
    if (auto formatted = format_new_volume(*created.value(), request.volume_label); !formatted.ok()) {
      created.value().reset();  // closes the file before it is deleted
      (void)delete_file(path);
      return report_error(formatted.error());
    }
    // Creation is audited only once the volume is formatted, under the new container's id.
    append_to_default_audit(AuditEvent::ContainerCreated, created.value()->container_id(), 0, file_detail(path));
    return make_vault(std::move(created), out);
  });
}

KX_API int kx_vault_open(const char* path, void* password, size_t password_len, const kx_open_options* options,
                         kx_vault** out) {
  return guarded([&] {
    if (path == nullptr || out == nullptr) return fail_with(kInvalidArg, "null argument");
    *out = nullptr;
    SecureBytes secret = copy_secret(password, password_len);
    return open_and_audit(path, Container::open_with_password(path, to_open_options(options), secret), out);
  });
}

KX_API int kx_vault_open_with_recovery_phrase(const char* path, const char* phrase, const kx_open_options* options,
                                              kx_vault** out) {
  return guarded([&] {
    if (path == nullptr || phrase == nullptr || out == nullptr) return fail_with(kInvalidArg, "null argument");
    *out = nullptr;
    // A phrase that does not decode fails here, before any open, so no unlock event is written.
    auto secret = decode_recovery_phrase(phrase);
    if (!secret.ok()) return report_error(secret.error());
    return open_and_audit(
        path, Container::open_with_secret(path, static_cast<int>(Slot::Recovery), secret.value(), to_open_options(options)),
        out);
  });
}

KX_API int kx_vault_open_with_secret(const char* path, int slot, void* secret, size_t secret_len,
                                     const kx_open_options* options, kx_vault** out) {
  return guarded([&] {
    // Unlike the password exports, a null secret pointer is rejected here rather than passed to
    // copy_secret.
    if (path == nullptr || out == nullptr || secret == nullptr) return fail_with(kInvalidArg, "null argument");
    *out = nullptr;
    SecureBytes copy = copy_secret(secret, secret_len);
    return open_and_audit(path, Container::open_with_secret(path, slot, copy, to_open_options(options)), out);
  });
}

KX_API int kx_vault_open_with_device(const char* path, const kx_open_options* options, const kx_keystore* keystore,
                                     const void* blob, size_t blob_len, kx_vault** out) {
  return guarded([&] {
    if (path == nullptr || keystore == nullptr || keystore->unwrap == nullptr || blob == nullptr || out == nullptr)
      return fail_with(kInvalidArg, "null argument");
    *out = nullptr;
    // The key store writes the unwrapped secret straight into this fixed 32-byte buffer. A nonzero
    // result becomes the export's own status.
    SecureBytes secret(kDeviceSecretSize);
    int unwrapped = keystore->unwrap(keystore->user, blob, blob_len, secret.data(), secret.size());
    if (unwrapped != 0) return fail_with(unwrapped, "hardware keystore unwrap failed");
    auto opened = Container::open_with_secret(path, static_cast<int>(Slot::Device), secret, to_open_options(options));
    // A wrong key here means the blob unwrapped to a secret this container does not accept, so it
    // is reported as a device mismatch. This path calls make_vault directly, so no unlock event is
    // written.
    if (!opened.ok() && opened.error().code == Status::WrongPassword)
      return fail_with(static_cast<int>(Status::DeviceMismatch), "device key does not match this container");
    return make_vault(std::move(opened), out);
  });
}

KX_API void kx_vault_close(kx_vault* vault) {
  guarded_void([&] {
    if (vault == nullptr) return;
    {
      // The lock is scoped to end before the delete, because the mutex is a member of the handle
      // being freed.
      std::lock_guard lock(vault->mutex);
      end_attached_file_system(*vault);
    }
    delete vault;
  });
}

KX_API int kx_vault_geometry(const kx_vault* vault, kx_geometry* out) {
  return guarded([&] {
    if (vault == nullptr || out == nullptr) return fail_with(kInvalidArg, "null argument");
    copy_out_record(geometry_of(*vault->container), out);
    clear_last_error();
    return 0;
  });
}

KX_API int kx_vault_has_slot(const kx_vault* vault, int slot) {
  // A null vault or a missing slot both yield 0; no error is set for null.
  return guarded_query(0, [&] { return vault != nullptr && vault->container->has_slot(slot) ? 1 : 0; });
}

KX_API int kx_vault_lockout(const char* path, uint32_t* failed_attempts, uint64_t* locked_until) {
  return guarded([&] {
    if (path == nullptr) return fail_with(kInvalidArg, "null path");
    auto lockout = Container::read_lockout(path);
    if (!lockout.ok()) return report_error(lockout.error());
    // Either output may be null and is then skipped.
    if (failed_attempts != nullptr) *failed_attempts = lockout.value().failed_attempts;
    // bit_cast keeps the exact bits of locked_until and does no numeric conversion.
    if (locked_until != nullptr) *locked_until = std::bit_cast<uint64_t>(lockout.value().locked_until);
    clear_last_error();
    return 0;
  });
}

}  // extern "C"
