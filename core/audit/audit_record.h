// One audit record in memory and its plaintext form inside a frame.
#pragma once

#include <cstdint>
#include <string>

#include "audit/audit_format.h"
#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {

struct AuditEntry {
  int64_t ts = 0;  // Unix seconds
  uint8_t event = 0;
  AuditContainerId container{};
  int32_t result = 0;
  std::string detail;
};

// Fails with InvalidArg "audit detail too long" beyond kAuditMaxDetail bytes.
Result<SecureBytes> serialize_audit_record(const AuditEntry& entry);
Result<AuditEntry> parse_audit_record(ByteView plaintext);

// The event's name in the JSON export; "unknown" for ids without one.
const char* audit_event_name(uint8_t event);

// Keeps file paths out of the log: the first 8 bytes of SHA-256 of the name as 16 hex digits, or
// "?" when hashing fails.
std::string audit_hash_name(const std::string& name);

}  // namespace kx
