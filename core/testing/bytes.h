// Byte helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/secure_memory.h"

namespace kx::testing {

std::vector<uint8_t> from_hex(const std::string& hex);
std::vector<uint8_t> bytes_of(const std::string& text);
std::string hex_of(ByteView bytes);

}  // namespace kx::testing
