// A 32-byte key kept in a file protected for the current user (the audit log's key).
#pragma once

#include <array>
#include <cstdint>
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
};

// What a key file holds.
struct StoredKey {
  enum class State {
    Missing,     // nothing at the path
    Opened,      // key holds the stored key
    Unusable,    // read, but the user's protection does not open it to 32 bytes
    Unreadable,  // something is there that cannot be read (a folder, a FIFO, no permission)
  };
  State state = State::Missing;
  ProtectedKey key;
  std::vector<uint8_t> blob;  // with Unusable: the bytes as they are stored
  std::string problem;        // with Unreadable: why
};
StoredKey ReadProtectedKey(const std::string& path, HostServices& host);

// A new random key and its protected blob, for the caller to store.
enum class NewKeyFailure { None, NoRandom, NotProtected };
NewKeyFailure MakeProtectedKey(HostServices& host, ProtectedKey& key, std::vector<uint8_t>& blob);

}  // namespace CorbalantApp
