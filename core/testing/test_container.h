// Containers for tests: light KDF parameters (Argon2id 8 MiB, 1 pass, 1 lane) and a known password.
#pragma once

#include <memory>
#include <string>

#include "container/container.h"

namespace kx::testing {

inline constexpr char kTestPassword[] = "correct horse battery staple";

SecureBytes secure_text(const std::string& text);

CreateParams light_create_params(uint64_t size_bytes = 4u << 20, uint32_t block_size = 16384);

Result<std::unique_ptr<Container>> create_test_container(const std::string& path,
                                                         const CreateParams& params = light_create_params(),
                                                         const std::string& password = kTestPassword);
Result<std::unique_ptr<Container>> open_test_container(const std::string& path, const OpenOptions& options = {},
                                                       const std::string& password = kTestPassword);

}  // namespace kx::testing
