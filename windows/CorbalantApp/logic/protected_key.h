// A 32-byte key kept in a file protected for the current user (the audit log's key).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_services.h"

namespace CorbalantApp {

// Wiped when it goes.
struct ProtectedKey {
  ProtectedKey() = default;
  ~ProtectedKey();
  ProtectedKey(const ProtectedKey& other) = default;
  ProtectedKey& operator=(const ProtectedKey& other) = default;

  std::array<uint8_t, 32> bytes{};
  bool fresh = false;                 // made now: no usable key was stored
  std::vector<uint8_t> replacedBlob;  // with fresh: the stored blob that could not be used, if any
};

// The key stored at path, or a new random one, stored protected when protection works (otherwise
// it serves this run only). nullopt when the system's random-number generator fails.
std::optional<ProtectedKey> LoadOrCreateProtectedKey(const std::string& path, HostServices& host);

}  // namespace CorbalantApp
