// One known container in the vault list ("vaults.json"), and what the create dialog asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace CorbalantApp {

// A name is shown in the list, the title and messages, and labels the mount: the create dialog
// takes no longer one, and a longer one read from the list is not used.
inline constexpr size_t kLongestVaultName = 255;  // characters
// An id names the vault's device key file, "device-<id>.bin", which must fit a file name.
inline constexpr size_t kLongestVaultId = 244;  // bytes

struct VaultEntry {
  std::string id;            // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex
  std::string name;
  std::string path;          // absolute
  uint8_t disguise = 0;      // profile number; meaningful only with hasDisguise
  bool hasDisguise = false;
  bool exportProtection = false;
  std::string policy;        // the access-policy text the core last exported; empty: none
  std::string drive = "V:";  // mount point: one of the letters "D:" to "Z:" (IsOfferableDrive)
};

struct CreateVaultRequest {
  std::string name;
  std::string path;
  uint64_t sizeBytes = 0;
  uint8_t disguise = 0;
  bool hasDisguise = false;
  bool lightKdf = false;  // 64 MiB, two passes instead of the core's defaults; never for a disguised one
};

}  // namespace CorbalantApp
