// Changing which secrets open a container, and destroying its keys for good.
#include <array>
#include <optional>

#include "container/container.h"
#include "crypto/primitives.h"

namespace kx {

using namespace format;

namespace {

constexpr auto index_of(Slot slot) { return static_cast<uint8_t>(slot); }

}  // namespace

Result<std::optional<SecureBytes>> Container::open_image_slot(ByteView secret, Slot slot) const {
  KX_ASSIGN_OR_RETURN(SecureBytes key, slot_key(secret, index_of(slot)));
  auto master = open_slot(key, index_of(slot), ByteView(header_image_).subspan(slot_offset(index_of(slot)), kSlotSize));
  if (!master.ok()) return std::optional<SecureBytes>();
  return std::optional<SecureBytes>(std::move(master).value());
}

Result<SecureBytes> Container::derive_outside_lock(const SecureBytes& password) const {
  // The parameters and the salt never change once the object exists, so no lock is needed to read
  // them; holding none keeps this container's block writes and flushes, and with them every volume
  // of the process, from waiting for the KDF.
  return kdf_derive(password, kdf_, kMasterKeySize);
}

Result<void> Container::store_secret_slot(Slot slot, ByteView secret) {
  KX_ASSIGN_OR_RETURN(SecureBytes key, slot_key(secret, index_of(slot)));
  return store_slot(index_of(slot), key);
}

Result<void> Container::add_panic_slot(const SecureBytes& panic_password) {
  KX_TRY(check_writable());
  if (panic_password.empty()) return Error{Status::InvalidArg, "panic password must not be empty"};
  KX_ASSIGN_OR_RETURN(SecureBytes derived, derive_outside_lock(panic_password));
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());  // the keys may have been destroyed during the derivation
  KX_ASSIGN_OR_RETURN(auto opens_password_slot, open_image_slot(derived, Slot::Password));
  if (opens_password_slot) return Error{Status::InvalidArg, "panic password must differ from the main password"};
  return store_secret_slot(Slot::Panic, derived);
}

Result<void> Container::add_raw_secret_slot(Slot slot, ByteView secret, const char* size_message) {
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  if (secret.size() != kMasterKeySize) return Error{Status::InvalidArg, size_message};
  return store_secret_slot(slot, secret);
}

Result<void> Container::add_recovery_slot(ByteView secret) {
  return add_raw_secret_slot(Slot::Recovery, secret, "recovery secret must be 32 bytes");
}

Result<void> Container::bind_device(ByteView secret) {
  return add_raw_secret_slot(Slot::Device, secret, "device secret must be 32 bytes");
}

Result<void> Container::change_password(const SecureBytes& old_password, const SecureBytes& new_password) {
  KX_TRY(check_writable());
  if (new_password.empty()) return Error{Status::InvalidArg, "new password must not be empty"};
  // The salt and the costs stay, so the panic slot keeps working.
  KX_ASSIGN_OR_RETURN(SecureBytes old_derived, derive_outside_lock(old_password));
  KX_ASSIGN_OR_RETURN(SecureBytes derived, derive_outside_lock(new_password));
  // Every check reads the slots as they are now: a change that came in between is seen.
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  KX_ASSIGN_OR_RETURN(auto old_master, open_image_slot(old_derived, Slot::Password));
  if (!old_master || !ct_equal(*old_master, master_key_))
    return Error{Status::WrongPassword, "old password incorrect"};
  // The password opener tries the password slot first: the panic password would open normally.
  KX_ASSIGN_OR_RETURN(auto opens_panic_slot, open_image_slot(derived, Slot::Panic));
  if (opens_panic_slot) return Error{Status::InvalidArg, "new password must differ from the panic password"};
  return store_secret_slot(Slot::Password, derived);
}

Result<void> Container::remove_slot(int index) {
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  if (index == static_cast<int>(Slot::Password))
    return Error{Status::InvalidArg, "the password slot cannot be removed"};
  if (index < 0 || index >= static_cast<int>(kSlotCount)) return Error{Status::InvalidArg, "slot index out of range"};
  // Fresh noise, indistinguishable from a slot that was never filled.
  std::array<uint8_t, kSlotSize> noise{};
  KX_TRY(random_bytes(noise));
  return replace_slot(static_cast<uint8_t>(index), noise, false);
}

Result<void> Container::destroy_keys() {
  std::lock_guard lock(mutex_);
  KX_TRY(check_writable());
  Result<void> erased = erase_key_material(file_);
  for (SecureBytes* key : {&master_key_, &header_key_, &data_key_, &map_key_}) {
    secure_zero(key->data(), key->size());
    key->clear();
  }
  secure_zero(header_image_.data() + kErasedOffset, kErasedSize);
  destroyed_.store(true, std::memory_order_release);
  // Nothing is ever written again, closing included.
  persisted_counter_ = write_counter();
  headers_dirty_ = false;
  return erased;
}

}  // namespace kx
