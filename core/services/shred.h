// Destroys a file's contents before deleting it: random bytes, then zeros, then length 0, a random
// name, and deletion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {

// done and total count bytes written over both passes; total is twice the file's size.
using ShredProgress = std::function<void(uint64_t done, uint64_t total)>;

inline constexpr uint64_t kShredChunk = 1u << 20;

Result<void> shred_file(const std::string& path, const ShredProgress& progress);

// The directory part of `path` (up to and including its last "/"), ".", 16 hex digits, ".tmp".
std::string shred_temporary_name(const std::string& path, ByteView random8);

}  // namespace kx
