// Vaults made through the exported interface with light key derivation, and the audit events the
// calls left in a default log of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audit/audit_handle.h"
#include "audit/audit_record.h"
#include "crypto/primitives.h"
#include "kx.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_container.h"

namespace kx {

using VaultPtr = std::unique_ptr<kx_vault, decltype(&kx_vault_close)>;

class VaultTest : public ::testing::Test {
 protected:
  static constexpr char kPassword[] = "correct horse battery staple";

  VaultTest() {
    uint8_t key[32] = {1, 2, 3};
    EXPECT_EQ(kx_audit_open(dir_.file("audit.log").c_str(), key, sizeof key, 0, &audit_), 0);
    kx_audit_set_default(audit_);
  }
  ~VaultTest() override {
    kx_audit_set_default(nullptr);
    kx_audit_close(audit_);
  }

  // Argon2id 8 MiB, 1 pass, 1 lane; 1 MiB of 4096-byte blocks.
  static kx_create_params light_params() { return testing::light_vault_params(1u << 20, 4096); }

  static VaultPtr adopt(kx_vault* vault) { return VaultPtr(vault, &kx_vault_close); }

  // Passwords are handed over in a writable copy, which the library wipes.
  int create(const kx_create_params& params, kx_vault** out, std::string password = kPassword) {
    return kx_vault_create(path_.c_str(), password.data(), password.size(), &params, out);
  }
  VaultPtr create_vault(const kx_create_params& params = light_params(), const std::string& password = kPassword) {
    kx_vault* vault = nullptr;
    EXPECT_EQ(create(params, &vault, password), 0) << kx_last_error_message();
    return adopt(vault);
  }
  // Creates and closes the vault: the container stays on disk.
  void make_container(const kx_create_params& params = light_params()) { create_vault(params); }

  int open(kx_vault** out, std::string password = kPassword, const kx_open_options* options = nullptr) {
    return kx_vault_open(path_.c_str(), password.data(), password.size(), options, out);
  }
  VaultPtr open_vault(const std::string& password = kPassword, const kx_open_options* options = nullptr) {
    kx_vault* vault = nullptr;
    EXPECT_EQ(open(&vault, password, options), 0) << kx_last_error_message();
    return adopt(vault);
  }

  static kx_geometry geometry(const kx_vault* vault) {
    kx_geometry g{};
    EXPECT_EQ(kx_vault_geometry(vault, &g), 0);
    return g;
  }

  std::vector<AuditEntry> events() const {
    auto entries = audit_->log->read_all(nullptr);
    EXPECT_TRUE(entries.ok());
    return entries.ok() ? entries.value() : std::vector<AuditEntry>{};
  }
  std::string file_detail() const { return "file=" + audit_hash_name(path_); }

  testing::FakeClock clock_;
  testing::TempDir dir_;
  std::string path_ = dir_.file("v.vault");
  kx_audit* audit_ = nullptr;
};

// Asserts that a status-returning export failed with `code` and exactly `message`.
inline ::testing::AssertionResult failed_with(int status, int code, const std::string& message) {
  std::string got = kx_last_error_message();
  if (status != code || got != message)
    return ::testing::AssertionFailure() << "got " << status << " \"" << got << "\"; expected " << code << " \""
                                         << message << "\"";
  return ::testing::AssertionSuccess();
}

inline std::string hex_id(const AuditEntry& entry) { return to_hex(entry.container); }

}  // namespace kx
