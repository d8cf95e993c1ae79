// The texts of the details pane, built from the numbers the core reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CorbalantApp {

// "已挂载到 <mount point>" when mounted, else "未挂载".
std::string MountStateText(bool mounted, const std::string& mountPoint);

// The caption of the mount command: unmount when mounted, else mount.
std::string MountCommandText(bool mounted);

// The vault's path, with the disguise profile named for a disguised container.
std::string VaultPathText(const std::string& path, std::optional<uint8_t> disguiseProfile);

// What the lockout record says: failed attempts and, while the lockout lasts, the seconds left.
// readOk is false when the record could not be read (missing or disguised file): empty text.
std::string LockoutText(bool readOk, uint32_t failedAttempts, uint64_t lockedUntil, int64_t now);

// Used and total size of the volume and the bytes the container file takes on the host disk,
// each in whole MiB rounded down.
std::string UsageText(uint64_t totalBytes, uint64_t freeBytes, uint64_t allocatedBytes);

// Reads refused by export protection.
std::string DenialsText(uint64_t denials);

// The usage bar's position in thousandths, since a progress bar holds an int.
int UsagePermille(uint64_t totalBytes, uint64_t freeBytes);

}  // namespace CorbalantApp
