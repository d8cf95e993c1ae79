// The internal form of kx_caller: who is asking for a file's contents.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct CallerContext {
  uint32_t pid = 0;
  uint32_t reserved = 0;
  std::string image_path;
  std::string signer;
  bool is_shell = false;
};

}  // namespace kx
