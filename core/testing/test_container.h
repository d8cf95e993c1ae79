// Containers for tests: light KDF parameters (Argon2id 8 MiB, 1 pass, 1 lane), a known password,
// and a block device on top for the layers that run on one.
#pragma once

#include <memory>
#include <string>

#include "block/block_device.h"
#include "container/container.h"
#include "kx.h"

namespace kx::testing {

inline constexpr char kTestPassword[] = "correct horse battery staple";

SecureBytes secure_text(const std::string& text);

CreateParams light_create_params(uint64_t size_bytes = 4u << 20, uint32_t block_size = 16384);
// The same light KDF as the exported create record takes it (a block size of 0 is the default).
kx_create_params light_vault_params(uint64_t size_bytes, uint32_t block_size);

Result<std::unique_ptr<Container>> create_test_container(const std::string& path,
                                                         const CreateParams& params = light_create_params(),
                                                         const std::string& password = kTestPassword);
Result<std::unique_ptr<Container>> open_test_container(const std::string& path, const OpenOptions& options = {},
                                                       const std::string& password = kTestPassword);

// An open container with a block device on it; the device goes first, as it must.
class TestDisk {
 public:
  // Creates `path` (16384-byte blocks, 4 MiB by default) and opens a device with `cache_blocks`.
  static Result<TestDisk> create(const std::string& path, const CreateParams& params = light_create_params(),
                                 uint64_t cache_blocks = 64);
  static Result<TestDisk> open(const std::string& path, const OpenOptions& options = {}, uint64_t cache_blocks = 64);

  Container& container() { return *container_; }
  BlockDevice& device() { return *device_; }
  // Destroys the device (which flushes) and closes the container.
  void close();

 private:
  static Result<TestDisk> on(std::unique_ptr<Container> container, uint64_t cache_blocks);

  std::unique_ptr<Container> container_;
  std::unique_ptr<BlockDevice> device_;  // declared last: destroyed first
};

}  // namespace kx::testing
