/*
 * Turns an AuditEntry into a flat plaintext record and back: a fixed header whose fields sit at
 * the kAuditRec* offsets, with integers little-endian, followed by the detail bytes. Parsing
 * accepts a record only when its version matches and its length field covers every byte after the
 * header. Two helpers serve the export: event names and short name hashes.
 */
#include "audit/audit_record.h"

#include <cstring>

#include "crypto/primitives.h"
#include "util/coding.h"

namespace kx {

Result<SecureBytes> serialize_audit_record(const AuditEntry& entry) {
  // The cap is checked before the buffer is sized, so an overlong detail yields an error and no
  // partial record.
  if (entry.detail.size() > kAuditMaxDetail) return Error{Status::InvalidArg, "audit detail too long"};
  SecureBytes out(kAuditRecHeaderSize + entry.detail.size());
  out[kAuditRecVersion] = kAuditRecordVersion;
  store_le64(&out[kAuditRecTs], static_cast<uint64_t>(entry.ts));
  out[kAuditRecEvent] = entry.event;
  // The container id is copied at its own fixed size and has no length field.
  std::memcpy(&out[kAuditRecContainer], entry.container.data(), entry.container.size());
  store_le32(&out[kAuditRecResult], static_cast<uint32_t>(entry.result));
  store_le32(&out[kAuditRecDetailLen], static_cast<uint32_t>(entry.detail.size()));
  std::memcpy(out.data() + kAuditRecHeaderSize, entry.detail.data(), entry.detail.size());
  return out;
}

Result<AuditEntry> parse_audit_record(ByteView plaintext) {
  // The size test runs first, so the version byte is read only when the whole header is present.
  if (plaintext.size() < kAuditRecHeaderSize || plaintext[kAuditRecVersion] != kAuditRecordVersion)
    return Error{Status::Corrupted, "audit record header"};
  const uint8_t* p = plaintext.data();
  uint32_t n = load_le32(p + kAuditRecDetailLen);
  // This cannot underflow after the header check. Equality rejects both truncated and padded
  // input: a header followed by 5 bytes passes only when n is 5.
  if (plaintext.size() - kAuditRecHeaderSize != n) return Error{Status::Corrupted, "audit record length"};
  AuditEntry entry;
  entry.ts = static_cast<int64_t>(load_le64(p + kAuditRecTs));
  entry.event = p[kAuditRecEvent];
  std::memcpy(entry.container.data(), p + kAuditRecContainer, entry.container.size());
  entry.result = static_cast<int32_t>(load_le32(p + kAuditRecResult));
  // The detail is copied by length, so NUL bytes inside it survive.
  entry.detail.assign(reinterpret_cast<const char*>(p + kAuditRecHeaderSize), n);
  return entry;
}

const char* audit_event_name(uint8_t event) {
  switch (static_cast<AuditEvent>(event)) {
    case AuditEvent::ContainerCreated: return "container_created";
    case AuditEvent::UnlockOk: return "unlock_ok";
    case AuditEvent::UnlockFailed: return "unlock_failed";
    case AuditEvent::LockedOut: return "locked_out";
    case AuditEvent::Mounted: return "mounted";
    case AuditEvent::Unmounted: return "unmounted";
    case AuditEvent::PasswordChanged: return "password_changed";
    case AuditEvent::SlotAdded: return "slot_added";
    case AuditEvent::SlotRemoved: return "slot_removed";
    case AuditEvent::KeysDestroyed: return "keys_destroyed";
    case AuditEvent::Shredded: return "shredded";
    case AuditEvent::PolicyDenied: return "policy_denied";
    case AuditEvent::DeviceBound: return "device_bound";
    case AuditEvent::Rotated: return "rotated";
    case AuditEvent::AppStarted: return "app_started";
    case AuditEvent::AppStopped: return "app_stopped";
    case AuditEvent::Custom: return "custom";
  }
  return "unknown";
}

std::string audit_hash_name(const std::string& name) {
  uint8_t digest[kSha256Size];
  ByteView bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  if (!sha256(bytes, digest).ok()) return "?";
  // Only the first 8 of the 32 digest bytes are kept, giving 16 hex digits.
  return to_hex(ByteView(digest, 8));
}

}  // namespace kx
