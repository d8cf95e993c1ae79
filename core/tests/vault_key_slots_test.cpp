/*
 * Tests the key slots of an open vault: panic password, recovery secret and phrase, device
 * binding, password change, slot removal and key destruction. Slot indices used here are 0 for the
 * password, 1 for recovery (shared by secret and phrase), 2 for the device and 3 for panic. Each
 * test starts from a vault created in SetUp and held in vault_. Trial opens go through the
 * read-only helpers so they do not change the lockout count, and slot_events removes their unlock
 * events from the fixture's audit log. Injected file faults are cleared in TearDown.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/file_faults.h"
#include "raw_container.h"
#include "testing/files.h"
#include "testing/test_keystore.h"
#include "vault_fixture.h"

namespace kx {
namespace {

using Secret = std::array<uint8_t, 32>;

// Owns a buffer handed out by the library and releases it with kx_free when it goes out of scope.
struct Blob {
  void* data = nullptr;
  size_t size = 0;
  ~Blob() { kx_free(data); }
};

class KeySlotsTest : public VaultTest {
 protected:
  void SetUp() override { vault_ = create_vault(); }
  void TearDown() override { platform::clear_file_faults(); }

  // The fourth field set to 1 requests a read-only open.
  static constexpr kx_open_options kReadOnly{sizeof(kx_open_options), 0, 0, 1, 0, 0};

  // Whether a key opens the container, tried read-only so the open vault keeps its writer lock and
  // nothing is counted.
  static int tried(const std::function<int(kx_vault**)>& open_call) {
    // Any vault the call hands back is closed at once; only the status is returned.
    kx_vault* vault = nullptr;
    int status = open_call(&vault);
    kx_vault_close(vault);
    return status;
  }
  int opens(std::string password) {
    return tried([&](kx_vault** out) {
      // The password is a by-value copy, so the library's wipe of it never touches the caller's
      // string.
      return kx_vault_open(path_.c_str(), password.data(), password.size(), &kReadOnly, out);
    });
  }
  int opens_recovery(Secret secret) {
    return tried([&](kx_vault** out) {
      // Slot 1 is opened with the raw 32-byte secret.
      return kx_vault_open_with_secret(path_.c_str(), 1, secret.data(), secret.size(), &kReadOnly, out);
    });
  }
  int opens_phrase(const char* phrase) {
    return tried([&](kx_vault** out) { return kx_vault_open_with_recovery_phrase(path_.c_str(), phrase, &kReadOnly, out); });
  }
  int opens_device(const Blob& blob) {
    return tried([&](kx_vault** out) {
      // The blob returned by a device binding is unwrapped through the test keystore.
      return kx_vault_open_with_device(path_.c_str(), &kReadOnly, keystore_.record(), blob.data, blob.size, out);
    });
  }

  // The by-value parameter gives the library a copy to wipe, leaving the caller's argument intact.
  int add_panic(std::string password) {
    return kx_vault_add_panic_slot(vault_.get(), password.data(), password.size());
  }
  int change_password(std::string old_password, std::string new_password) {
    return kx_vault_change_password(vault_.get(), old_password.data(), old_password.size(), new_password.data(),
                                    new_password.size());
  }
  Secret add_recovery() {
    // Zero-initialised, then filled in by the library with the new recovery secret.
    Secret secret{};
    EXPECT_EQ(kx_vault_add_recovery_slot(vault_.get(), secret.data()), 0) << kx_last_error_message();
    return secret;
  }
  int bind(Blob& blob) { return kx_vault_bind_device(vault_.get(), keystore_.record(), &blob.data, &blob.size); }

  // The events written since the vault was made, but for those of the trial opens.
  std::vector<AuditEntry> slot_events() const {
    std::vector<AuditEntry> kept;
    for (const AuditEntry& e : events()) {
      auto event = static_cast<AuditEvent>(e.event);
      // Creation and unlock events are dropped, so trial opens never shift the indices the tests
      // check.
      if (event != AuditEvent::ContainerCreated && event != AuditEvent::UnlockOk && event != AuditEvent::UnlockFailed)
        kept.push_back(e);
    }
    return kept;
  }
  void expect_event(const AuditEntry& e, AuditEvent event, int result, const std::string& detail) const {
    EXPECT_EQ(e.event, static_cast<uint8_t>(event));
    EXPECT_EQ(e.result, result);
    EXPECT_EQ(e.detail, detail);
    // Every event must also carry the id of this test's container.
    EXPECT_EQ(hex_id(e), geometry(vault_.get()).container_id);
  }

  // Every slot change and the destruction fail alike and hand nothing out.
  void expect_every_change_refused(int code, const std::string& message) {
    // The outputs start empty and are checked afterwards, so a refused call must not fill them.
    Blob blob;
    char* phrase = nullptr;
    Secret out{};
    EXPECT_TRUE(failed_with(add_panic("other"), code, message));
    EXPECT_TRUE(failed_with(kx_vault_add_recovery_slot(vault_.get(), out.data()), code, message));
    EXPECT_TRUE(failed_with(kx_vault_add_recovery_phrase(vault_.get(), &phrase), code, message));
    EXPECT_TRUE(failed_with(bind(blob), code, message));
    EXPECT_TRUE(failed_with(change_password(kPassword, "x"), code, message));
    // Slot 3 is the panic slot.
    EXPECT_TRUE(failed_with(kx_vault_remove_slot(vault_.get(), 3), code, message));
    EXPECT_TRUE(failed_with(kx_vault_destroy_keys(vault_.get()), code, message));
    EXPECT_EQ(phrase, nullptr);
    EXPECT_EQ(blob.data, nullptr);
    EXPECT_EQ(out, Secret{});
  }

  uint32_t failed_attempts() const {
    uint32_t failed = 0;
    // Reads the failed-attempt count from the file at path_ without opening a vault.
    EXPECT_EQ(kx_vault_lockout(path_.c_str(), &failed, nullptr), 0);
    return failed;
  }

  VaultPtr vault_{nullptr, &kx_vault_close};
  testing::TestKeystore keystore_;
};

TEST_F(KeySlotsTest, PanicPasswordOpensNothingAndWipesOnlyWhenAsked) {
  // Refusals come before any write: the main password, an empty password, then a null vault.
  EXPECT_TRUE(failed_with(add_panic(kPassword), -1, "panic password must differ from the main password"));
  EXPECT_TRUE(failed_with(add_panic(""), -1, "panic password must not be empty"));
  EXPECT_TRUE(failed_with(kx_vault_add_panic_slot(nullptr, nullptr, 0), -1, "null vault"));
  std::string duress = "duress";
  ASSERT_EQ(kx_vault_add_panic_slot(vault_.get(), duress.data(), duress.size()), 0);
  // Calling the export directly shows the wipe reaching the caller's own buffer.
  EXPECT_EQ(duress, std::string(6, '\0')) << "the caller's copy is wiped";
  EXPECT_EQ(kx_vault_has_slot(vault_.get(), 3), 1);
  auto entries = slot_events();
  ASSERT_EQ(entries.size(), 1u) << "refusals are not audited";
  expect_event(entries[0], AuditEvent::SlotAdded, 0, "slot=panic");
  vault_.reset();

  // A record with panic_wipe 0, read-only, and a record too short to reach panic_wipe: no wipe.
  kx_open_options no_wipe{sizeof no_wipe, 0, 0, 0, 0, 0}, short_record{7, 0, 0, 0, 1, 0};
  std::vector<uint8_t> before = testing::read_file_bytes(path_);
  for (const kx_open_options* options : std::initializer_list<const kx_open_options*>{&no_wipe, &kReadOnly, &short_record}) {
    kx_vault* vault = nullptr;
    // In each of these three cases the panic password looks like an ordinary wrong password.
    EXPECT_TRUE(failed_with(open(&vault, "duress", options), -3, "wrong password"));
  }
  // The file bytes are identical, so none of the three opens wiped the vault or counted a failure.
  EXPECT_EQ(testing::read_file_bytes(path_), before) << "neither wiped nor counted";
  EXPECT_EQ(opens(kPassword), 0);

  // No options at all: the panic password wipes.
  kx_vault* vault = nullptr;
  // With null options the panic password wipes the keys while still reporting a wrong password.
  EXPECT_TRUE(failed_with(open(&vault, "duress"), -3, "wrong password"));
  // After the wipe, neither the main password nor the panic password opens the vault.
  EXPECT_EQ(opens(kPassword), -3);
  EXPECT_EQ(opens("duress"), -3);
  EXPECT_EQ(failed_attempts(), 0u) << "the panic password counts as neither success nor failure";
}

TEST_F(KeySlotsTest, OnlyTheNewestRecoverySecretOpens) {
  // The second secret replaces the first in slot 1.
  Secret first = add_recovery(), second = add_recovery();
  EXPECT_NE(first, second);
  EXPECT_EQ(kx_vault_has_slot(vault_.get(), 1), 1);
  EXPECT_EQ(opens_recovery(first), -3);
  EXPECT_EQ(opens_recovery(second), 0);

  char* phrase = nullptr;
  ASSERT_EQ(kx_vault_add_recovery_phrase(vault_.get(), &phrase), 0);
  // The phrase takes over slot 1, so the secret added before it stops opening.
  EXPECT_EQ(opens_phrase(phrase), 0);
  EXPECT_EQ(opens_recovery(second), -3);
  // The phrase is zeroed before it is freed, because it is key material.
  kx_secure_zero(phrase, std::strlen(phrase));
  kx_free(phrase);

  auto entries = slot_events();
  // Three events: two recovery secrets and one phrase, each logged as a recovery slot.
  ASSERT_EQ(entries.size(), 3u);
  for (const AuditEntry& e : entries) expect_event(e, AuditEvent::SlotAdded, 0, "slot=recovery");
  EXPECT_TRUE(failed_with(kx_vault_add_recovery_slot(vault_.get(), nullptr), -1, "null argument"));
  EXPECT_TRUE(failed_with(kx_vault_add_recovery_phrase(nullptr, &phrase), -1, "null argument"));
  EXPECT_TRUE(failed_with(kx_vault_add_recovery_phrase(vault_.get(), nullptr), -1, "null argument"));
}

// A secret must be the key itself: one that only begins with it opens nothing.
TEST_F(KeySlotsTest, ARawSecretLongerThan32BytesIsRefusedAtOpen) {
  const Secret secret = add_recovery();
  std::array<uint8_t, 33> longer{};
  std::memcpy(longer.data(), secret.data(), secret.size());
  kx_vault* vault = nullptr;
  // A 33-byte input is refused by its length alone, even though its first 32 bytes are the right
  // key.
  EXPECT_TRUE(failed_with(kx_vault_open_with_secret(path_.c_str(), 1, longer.data(), longer.size(), &kReadOnly, &vault),
                          -1, "slot secret must be 32 bytes"));
  EXPECT_EQ(vault, nullptr);
  // The correct 32-byte secret still opens afterwards.
  EXPECT_EQ(opens_recovery(secret), 0);
}

TEST_F(KeySlotsTest, DeviceBindingWrapsANewSecretEachTime) {
  Blob first, second;
  ASSERT_EQ(bind(first), 0) << kx_last_error_message();
  EXPECT_EQ(kx_vault_has_slot(vault_.get(), 2), 1);
  EXPECT_EQ(opens_device(first), 0);
  ASSERT_EQ(bind(second), 0);
  // Each binding wraps a fresh secret, so an older blob no longer unwraps to a valid key.
  EXPECT_EQ(opens_device(first), -10) << "a new binding replaces the old one";
  EXPECT_EQ(opens_device(second), 0);
  auto entries = slot_events();
  ASSERT_EQ(entries.size(), 2u);
  // Only the first entry is checked; the second bind added the other of the two.
  expect_event(entries[0], AuditEvent::DeviceBound, 0, "");

  Blob blob;
  EXPECT_TRUE(failed_with(kx_vault_bind_device(vault_.get(), nullptr, &blob.data, &blob.size), -1, "null argument"));
  // A copy of the keystore record with a null wrap function counts as a null argument.
  kx_keystore no_wrap = *keystore_.record();
  no_wrap.wrap = nullptr;
  EXPECT_TRUE(failed_with(kx_vault_bind_device(vault_.get(), &no_wrap, &blob.data, &blob.size), -1, "null argument"));
  EXPECT_TRUE(failed_with(kx_vault_bind_device(vault_.get(), keystore_.record(), &blob.data, nullptr), -1,
                          "null argument"));
}

TEST_F(KeySlotsTest, AFailingKeyStoreLeavesTheBindingAlone) {
  Blob bound;
  ASSERT_EQ(bind(bound), 0);
  std::vector<uint8_t> before = testing::read_file_bytes(path_);

  Blob blob;
  keystore_.wrap_status = 7;
  // A nonzero status from the keystore is returned to the caller unchanged.
  EXPECT_TRUE(failed_with(bind(blob), 7, "hardware keystore wrap failed"));
  keystore_.wrap_status = 0;
  keystore_.wrap_empty = true;
  // A wrap that succeeds but returns nothing fails with -10.
  EXPECT_TRUE(failed_with(bind(blob), -10, "hardware keystore wrap failed"));
  EXPECT_EQ(blob.data, nullptr);
  EXPECT_EQ(blob.size, 0u);
  // The file bytes are unchanged, so the existing binding is left in place and still opens.
  EXPECT_EQ(testing::read_file_bytes(path_), before);
  EXPECT_EQ(opens_device(bound), 0);
  // Only the first, successful binding was audited; the two failed wraps added no event.
  EXPECT_EQ(slot_events().size(), 1u);
}

TEST_F(KeySlotsTest, ChangingThePasswordKeepsEveryOtherKey) {
  ASSERT_EQ(add_panic("duress"), 0);
  Secret recovery = add_recovery();
  Blob device;
  ASSERT_EQ(bind(device), 0);

  EXPECT_TRUE(failed_with(change_password("not it", "new password"), -3, "old password incorrect"));
  EXPECT_TRUE(failed_with(change_password(kPassword, ""), -1, "new password must not be empty"));
  EXPECT_TRUE(failed_with(change_password(kPassword, "duress"), -1, "new password must differ from the panic password"));
  EXPECT_TRUE(failed_with(kx_vault_change_password(nullptr, nullptr, 0, nullptr, 0), -1, "null vault"));
  std::string old_password = kPassword, new_password = "new password";
  ASSERT_EQ(kx_vault_change_password(vault_.get(), old_password.data(), old_password.size(), new_password.data(),
                                     new_password.size()),
            0);
  // Both the old and the new password buffers are wiped after a successful change.
  EXPECT_EQ(old_password + new_password, std::string(old_password.size() + new_password.size(), '\0'));

  auto entries = slot_events();
  // The setup above made entries 0 to 2. The wrong old password, the empty new one, the panic
  // match and the success add four more, for 7. The null-vault call has no vault to audit under.
  ASSERT_EQ(entries.size(), 7u) << "every attempt is audited, the refused ones too";
  expect_event(entries[3], AuditEvent::PasswordChanged, -3, "");
  expect_event(entries[4], AuditEvent::PasswordChanged, -1, "");
  expect_event(entries[6], AuditEvent::PasswordChanged, 0, "");

  EXPECT_EQ(opens(kPassword), -3);
  EXPECT_EQ(opens("new password"), 0);
  EXPECT_EQ(opens_recovery(recovery), 0);
  EXPECT_EQ(opens_device(device), 0);
  vault_.reset();
  kx_vault* vault = nullptr;
  // With the vault closed, a default open with the panic password wipes the keys.
  EXPECT_EQ(open(&vault, "duress"), -3);
  EXPECT_EQ(opens("new password"), -3) << "the panic password still wipes";
}

TEST_F(KeySlotsTest, RemovingSlots) {
  ASSERT_EQ(add_panic("duress"), 0);
  std::vector<uint8_t> before = testing::read_file_bytes(path_);
  EXPECT_TRUE(failed_with(kx_vault_remove_slot(vault_.get(), 0), -1, "the password slot cannot be removed"));
  // Indices 4 and -1 both lie outside the valid range 0 to 3.
  for (int slot : {4, -1}) EXPECT_TRUE(failed_with(kx_vault_remove_slot(vault_.get(), slot), -1, "slot index out of range"));
  EXPECT_TRUE(failed_with(kx_vault_remove_slot(nullptr, 3), -1, "null vault"));
  // None of the refusals above touched the file.
  EXPECT_EQ(testing::read_file_bytes(path_), before);

  ASSERT_EQ(kx_vault_remove_slot(vault_.get(), 2), 0) << "a slot never added";
  // Removing an empty slot still rewrites the headers.
  EXPECT_NE(testing::read_file_bytes(path_), before) << "the headers are rewritten all the same";
  ASSERT_EQ(kx_vault_remove_slot(vault_.get(), 3), 0);
  EXPECT_EQ(kx_vault_has_slot(vault_.get(), 3), 0);
  auto entries = slot_events();
  // The events are the panic add, the device removal and the panic removal, in that order.
  ASSERT_EQ(entries.size(), 3u);
  expect_event(entries[1], AuditEvent::SlotRemoved, 0, "slot=device");
  expect_event(entries[2], AuditEvent::SlotRemoved, 0, "slot=panic");

  // The old panic password is now an ordinary wrong password.
  vault_.reset();
  kx_vault* vault = nullptr;
  EXPECT_EQ(open(&vault, "duress"), -3);
  // Once its slot is gone, the old panic password counts as one ordinary failed attempt.
  EXPECT_EQ(failed_attempts(), 1u);
  EXPECT_EQ(opens(kPassword), 0);
}

TEST_F(KeySlotsTest, DestroyedKeysRefuseEverythingAndCloseWritesNothing) {
  ASSERT_EQ(add_panic("duress"), 0);
  Secret recovery = add_recovery();
  kx_geometry before = geometry(vault_.get());
  ASSERT_EQ(kx_vault_destroy_keys(vault_.get()), 0) << kx_last_error_message();
  expect_event(slot_events().back(), AuditEvent::KeysDestroyed, 0, "");
  // The slot mask is still answered from memory, after the keys are destroyed.
  EXPECT_EQ(kx_vault_has_slot(vault_.get(), 3), 1) << "answered from memory";
  EXPECT_EQ(geometry(vault_.get()).slot_mask, before.slot_mask);

  expect_every_change_refused(-11, "container keys were destroyed");
  // Of the refused calls, only the repeated destruction shows up as the newest event.
  expect_event(slot_events().back(), AuditEvent::KeysDestroyed, -11, "");

  std::vector<uint8_t> on_disk = testing::read_file_bytes(path_);
  vault_.reset();
  // The file bytes before and after closing are identical.
  EXPECT_EQ(testing::read_file_bytes(path_), on_disk) << "closing writes nothing";

  kx_vault* vault = nullptr;
  EXPECT_TRUE(failed_with(open(&vault), -3, "wrong password"));
  EXPECT_EQ(opens_recovery(recovery), -3);
  // Only the default open is counted; the recovery try is read-only and is not.
  EXPECT_EQ(failed_attempts(), 1u);
}

TEST_F(KeySlotsTest, AReadOnlyVaultChangesNothing) {
  vault_.reset();
  vault_ = open_vault(kPassword, &kReadOnly);
  std::vector<uint8_t> before = testing::read_file_bytes(path_);
  expect_every_change_refused(-18, "container opened read-only");
  EXPECT_EQ(testing::read_file_bytes(path_), before);

  auto entries = slot_events();
  // The other refused changes leave no events.
  ASSERT_EQ(entries.size(), 2u) << "only the password change and the destruction are audited when refused";
  expect_event(entries[0], AuditEvent::PasswordChanged, -18, "");
  expect_event(entries[1], AuditEvent::KeysDestroyed, -18, "");
}

// A header write that fails halfway: copy A holds the new slot, copy B the old one.
TEST_F(KeySlotsTest, AFailedRecoveryPhraseKeepsTheOldOneAndCloseRepairsTheCopies) {
  Secret old_secret = add_recovery();
  // The first header write succeeds and the second fails, so copy A holds the phrase's slot while
  // copy B keeps the old secret.
  platform::inject_file_fault(platform::FileOp::Write, 2, EIO);
  // A non-null marker, so the test can check the phrase output is reset to nullptr.
  char* phrase = reinterpret_cast<char*>(1);
  EXPECT_EQ(kx_vault_add_recovery_phrase(vault_.get(), &phrase), -2);
  EXPECT_EQ(phrase, nullptr);
  EXPECT_EQ(slot_events().size(), 1u) << "only the first recovery slot";
  EXPECT_EQ(kx_vault_has_slot(vault_.get(), 1), 1);
  EXPECT_NE(raw::read_copy(path_, raw::A), raw::read_copy(path_, raw::B));
  // The old secret still opens the vault while the two header copies disagree.
  EXPECT_EQ(opens_recovery(old_secret), 0);

  vault_.reset();
  // Closing the vault rewrites both copies, so they match again.
  EXPECT_EQ(raw::read_copy(path_, raw::A), raw::read_copy(path_, raw::B)) << "closing stores the headers again";
  // Derives the key for slot 1 from the old secret, so each raw copy can be checked directly.
  SecureBytes key = raw::slot_key(old_secret, 1);
  for (raw::Copy copy : {raw::A, raw::B}) EXPECT_TRUE(raw::open_slot(raw::read_copy(path_, copy), 1, key)) << copy;
}

TEST_F(KeySlotsTest, AFailedRemovalKeepsTheSlot) {
  ASSERT_EQ(add_panic("duress"), 0);
  // The first flush fails, so the removal is never stored on disk.
  platform::inject_file_fault(platform::FileOp::Flush, 1, EIO);
  EXPECT_EQ(kx_vault_remove_slot(vault_.get(), 3), -2);
  // The failed removal leaves the in-memory slot in place.
  EXPECT_EQ(kx_vault_has_slot(vault_.get(), 3), 1);
  vault_.reset();
  kx_vault* vault = nullptr;
  EXPECT_EQ(open(&vault, "duress"), -3);
  // After closing, the surviving panic slot wipes the keys, so the main password no longer opens
  // the vault.
  EXPECT_EQ(opens(kPassword), -3) << "the panic slot survived and wiped";
}

}  // namespace
}  // namespace kx
