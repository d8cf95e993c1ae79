#include "testing/test_container.h"

namespace kx::testing {

SecureBytes secure_text(const std::string& text) { return SecureBytes(text.begin(), text.end()); }

CreateParams light_create_params(uint64_t size_bytes, uint32_t block_size) {
  CreateParams params;
  params.size_bytes = size_bytes;
  params.block_size = block_size;
  params.kdf = light_kdf_params();
  return params;
}

Result<std::unique_ptr<Container>> create_test_container(const std::string& path, const CreateParams& params,
                                                         const std::string& password) {
  return Container::create(path, secure_text(password), params);
}

Result<std::unique_ptr<Container>> open_test_container(const std::string& path, const OpenOptions& options,
                                                       const std::string& password) {
  return Container::open_with_password(path, options, secure_text(password));
}

}  // namespace kx::testing
