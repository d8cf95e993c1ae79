// A real vault for the browser's tests: a container made through the core's exports with light key
// derivation (Argon2id 8 MiB, one pass) in a private temporary folder, its file system begun.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kx.h"
#include "testing/temp_dir.h"

namespace CorbalantApp::testing {

class VaultOnDisk {
 public:
  // capacity: the data region's bytes, in 4096-byte blocks.
  explicit VaultOnDisk(uint64_t capacity = 4u << 20) {
    kx_create_params params{};
    params.size = sizeof params;
    params.size_bytes = capacity;
    params.block_size = 4096;
    params.kdf_memcost = 8192;
    params.kdf_iterations = 1;
    params.kdf_lanes = 1;
    std::string password = "correct horse battery staple";  // a writable copy: the core wipes it
    const std::string path = folder_.file("v.vault");
    EXPECT_EQ(kx_vault_create(path.c_str(), password.data(), password.size(), &params, &vault_), 0)
        << kx_last_error_message();
    EXPECT_EQ(kx_fs_begin(vault_, nullptr, &fs_), 0) << kx_last_error_message();
  }
  ~VaultOnDisk() {
    kx_fs_end(fs_);
    kx_vault_close(vault_);
  }
  VaultOnDisk(const VaultOnDisk&) = delete;
  VaultOnDisk& operator=(const VaultOnDisk&) = delete;

  kx_vault* vault() const { return vault_; }
  kx_fs* fs() const { return fs_; }

 private:
  kx::testing::TempDir folder_;
  kx_vault* vault_ = nullptr;
  kx_fs* fs_ = nullptr;
};

}  // namespace CorbalantApp::testing
