// The shared folder of the mount's stress test: files of 1 byte to 60,000 that the test makes
// before its programs start and that nothing changes afterwards, so each reads back as its
// number says.
#pragma once

#include <string>

namespace kx::stress {

inline std::string shared_path(int index) { return "shared/s" + std::to_string(index) + ".bin"; }

inline std::string shared_content(int index) {
  const size_t size = 1 + static_cast<size_t>(index) * 7919 % 60000;
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(index * 31 + i * 7 + i / 4096);
  return data;
}

}  // namespace kx::stress
