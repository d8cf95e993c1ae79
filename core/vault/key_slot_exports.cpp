// Exports that change a vault's key slots or destroy its keys, each change audited under the
// container's id. Secrets the core makes leave it only once their slot is stored.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/primitives.h"
#include "frame/frame.h"
#include "fs/fs_handle.h"
#include "kx.h"
#include "recovery/recovery_phrase.h"
#include "vault/vault_audit.h"
#include "vault/vault_handle.h"

namespace kx {
namespace {

// Every failure this file reports itself, rather than passing on from the container, uses this
// code.
constexpr int kInvalidArg = static_cast<int>(Status::InvalidArg);
// Size of every secret make_slot_secret draws, and the number of bytes kx_vault_add_recovery_slot
// copies into the caller's 32-byte buffer.
constexpr size_t kSlotSecretSize = 32;

// A fresh recovery or device secret.
Result<SecureBytes> make_slot_secret() {
  SecureBytes secret(kSlotSecretSize);
  // If the random source fails, KX_TRY returns its error and the buffer is never handed out.
  KX_TRY(random_bytes(secret));
  return secret;
}

}  // namespace
}  // namespace kx

using namespace kx;

extern "C" {

// The password is copied into SecureBytes before the container sees it. Only a successful add is
// audited, so a refused panic slot leaves no event.
KX_API int kx_vault_add_panic_slot(kx_vault* vault, void* password, size_t password_len) {
  return guarded([&] {
    if (vault == nullptr) return fail_with(kInvalidArg, "null vault");
    SecureBytes panic_password = copy_secret(password, password_len);
    Result<void> added = vault->container->add_panic_slot(panic_password);
    if (added.ok()) audit_event(AuditEvent::SlotAdded, *vault->container, added, slot_detail(Slot::Panic));
    return report_status(added);
  });
}

// The secret is drawn, stored in the slot, and only then copied out. If the store fails,
// secret_out is left untouched and nothing is audited.
KX_API int kx_vault_add_recovery_slot(kx_vault* vault, uint8_t secret_out[32]) {
  return guarded([&] {
    if (vault == nullptr || secret_out == nullptr) return fail_with(kInvalidArg, "null argument");
    auto secret = make_slot_secret();
    if (!secret.ok()) return report_error(secret.error());
    Result<void> added = vault->container->add_recovery_slot(secret.value());
    if (!added.ok()) return report_error(added.error());
    std::memcpy(secret_out, secret.value().data(), kSlotSecretSize);
    audit_event(AuditEvent::SlotAdded, *vault->container, added, slot_detail(Slot::Recovery));
    return report_status(added);
  });
}

KX_API int kx_vault_add_recovery_phrase(kx_vault* vault, char** phrase) {
  return guarded([&] {
    // The phrase is set to null first, so every failure path below leaves the caller with a null
    // phrase.
    if (vault == nullptr || phrase == nullptr) return fail_with(kInvalidArg, "null argument");
    *phrase = nullptr;
    // The phrase is ready for the caller before the slot changes: once the new secret is stored,
    // nothing may fail and lose it.
    auto secret = make_slot_secret();
    if (!secret.ok()) return report_error(secret.error());
    auto encoded = encode_recovery_phrase(secret.value());
    if (!encoded.ok()) return report_error(encoded.error());
    char* copy = dup_string(encoded.value());
    // The encoded phrase is wiped whether or not the copy was made. The heap copy is now the only
    // readable form.
    secure_zero(encoded.value().data(), encoded.value().size());
    if (copy == nullptr) return fail_with(static_cast<int>(Status::OutOfMemory), "out of memory");
    Result<void> added = vault->container->add_recovery_slot(secret.value());
    // The slot was not stored, so the copy is wiped and freed. The caller never receives a phrase
    // that opens nothing.
    if (!added.ok()) {
      secure_zero(copy, std::strlen(copy));
      std::free(copy);
      return report_error(added.error());
    }
    audit_event(AuditEvent::SlotAdded, *vault->container, added, slot_detail(Slot::Recovery));
    *phrase = copy;
    return report_status(added);
  });
}

// Both outputs are cleared first and set only after the bind succeeds. Every failure therefore
// leaves a null blob and a zero length.
KX_API int kx_vault_bind_device(kx_vault* vault, const kx_keystore* keystore, void** blob, size_t* blob_len) {
  return guarded([&] {
    if (vault == nullptr || keystore == nullptr || keystore->wrap == nullptr || blob == nullptr ||
        blob_len == nullptr)
      return fail_with(kInvalidArg, "null argument");
    *blob = nullptr;
    *blob_len = 0;
    auto secret = make_slot_secret();
    if (!secret.ok()) return report_error(secret.error());
    // This starts as null, so the free on a failed wrap does nothing when the key store allocated
    // nothing.
    void* wrapped = nullptr;
    size_t wrapped_len = 0;
    // The key store may take its time (a TPM): no core lock is held while it runs.
    int status = keystore->wrap(keystore->user, secret.value().data(), secret.value().size(), &wrapped, &wrapped_len);
    // A key store that reports success but returns no blob counts as a failure, reported as
    // DeviceMismatch. A nonzero status is passed through as the export's own result.
    if (status != 0 || wrapped == nullptr || wrapped_len == 0) {
      std::free(wrapped);
      return fail_with(status != 0 ? status : static_cast<int>(Status::DeviceMismatch), "hardware keystore wrap failed");
    }
    // The device slot is stored only after the secret has been wrapped. If storing fails, the
    // wrapped blob is freed rather than returned.
    Result<void> bound = vault->container->bind_device(secret.value());
    if (!bound.ok()) {
      std::free(wrapped);
      return report_error(bound.error());
    }
    *blob = wrapped;
    *blob_len = wrapped_len;
    audit_event(AuditEvent::DeviceBound, *vault->container, bound);
    return report_status(bound);
  });
}

KX_API int kx_vault_change_password(kx_vault* vault, void* old_password, size_t old_len, void* new_password,
                                    size_t new_len) {
  return guarded([&] {
    if (vault == nullptr) return fail_with(kInvalidArg, "null vault");
    SecureBytes old_copy = copy_secret(old_password, old_len);
    SecureBytes new_copy = copy_secret(new_password, new_len);
    Result<void> changed = vault->container->change_password(old_copy, new_copy);
    // This is audited whatever the outcome, unlike the slot exports, so a failed change is
    // recorded with its error code.
    audit_event(AuditEvent::PasswordChanged, *vault->container, changed);
    return report_status(changed);
  });
}

KX_API int kx_vault_remove_slot(kx_vault* vault, int slot) {
  return guarded([&] {
    if (vault == nullptr) return fail_with(kInvalidArg, "null vault");
    Result<void> removed = vault->container->remove_slot(slot);
    if (removed.ok())
      audit_event(AuditEvent::SlotRemoved, *vault->container, removed, slot_detail(static_cast<Slot>(slot)));
    return report_status(removed);
  });
}

KX_API int kx_vault_destroy_keys(kx_vault* vault) {
  return guarded([&] {
    if (vault == nullptr) return fail_with(kInvalidArg, "null vault");
    // This starts as ok() only so it can be assigned inside the locked block below.
    Result<void> destroyed = ok();
    {
      // A begin must find either the file system still there or the keys gone, never a gap.
      std::lock_guard lock(vault->mutex);
      // The begun file system is ended under the same lock as the destruction, before the keys go.
      end_attached_file_system(*vault);
      destroyed = vault->container->destroy_keys();
    }
    // The event is written after the lock is released, whatever the result.
    audit_event(AuditEvent::KeysDestroyed, *vault->container, destroyed);
    return report_status(destroyed);
  });
}

}  // extern "C"
