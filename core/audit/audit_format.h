// The audit log file: frames back to back from offset 0, no header, no trailer. Each frame seals one
// record with AES-256-GCM and carries the chain value that links it to every frame before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx {

using AuditContainerId = std::array<uint8_t, 16>;  // all zero when no container is concerned
using AuditHead = std::array<uint8_t, 32>;         // a chain value

// The record (the plaintext of a frame), integers little-endian.
inline constexpr uint8_t kAuditRecordVersion = 1;
inline constexpr size_t kAuditRecVersion = 0;     // 1 byte: kAuditRecordVersion
inline constexpr size_t kAuditRecTs = 1;          // int64: Unix seconds at append
inline constexpr size_t kAuditRecEvent = 9;       // 1 byte: AuditEvent id
inline constexpr size_t kAuditRecContainer = 10;  // 16 bytes: container id
inline constexpr size_t kAuditRecResult = 26;     // int32: status code, 0 for success
inline constexpr size_t kAuditRecDetailLen = 30;  // uint32: n
inline constexpr size_t kAuditRecHeaderSize = 34; // the n detail bytes follow, no terminator
inline constexpr size_t kAuditMaxDetail = 4096;

// The frame around a record of p bytes, offsets from the frame's start:
//   0       L, uint32 = p + 60: the number of bytes after this field
//   4       nonce: 12 fresh random bytes
//   16      ciphertext: p bytes, the previous chain value as GCM additional data
//   16 + p  GCM tag: 16 bytes
//   32 + p  MAC = HMAC-SHA256(mac key, previous chain value || bytes 4 .. 31 + p): the new chain value
inline constexpr size_t kAuditFrameLenSize = 4;
inline constexpr size_t kAuditFrameNonce = 4;
inline constexpr size_t kAuditFrameCipher = 16;
inline constexpr size_t kAuditMacSize = 32;
inline constexpr size_t kAuditFrameOverhead = 64;  // length field, nonce, tag and MAC
// The L a chain walker accepts; anything outside ends the walk.
inline constexpr uint32_t kAuditMinFrameLen = 60;
inline constexpr uint32_t kAuditMaxFrameLen = 16384;

// The keys: HKDF-SHA256 of the caller's 32-byte audit key, empty salt, 32 bytes each. The genesis
// value, the chain value of an empty log, is HMAC-SHA256(mac key, kAuditGenesisLabel).
inline constexpr size_t kAuditKeySize = 32;
inline constexpr std::string_view kAuditEncLabel = "kx/audit/enc";
inline constexpr std::string_view kAuditMacLabel = "kx/audit/mac";
inline constexpr std::string_view kAuditGenesisLabel = "kx/audit/genesis";

// The rotated file is the log's path with this suffix; the new file's first record names the
// head it ended with.
inline constexpr std::string_view kAuditRotatedSuffix = ".1";
inline constexpr std::string_view kAuditPrevHeadPrefix = "prev_head=";

// What the opening scan cuts off is first kept in the log's path with this suffix and a number,
// the first free one from 1: the bytes exactly as they were, for whoever looks into the damage.
inline constexpr std::string_view kAuditCutSuffix = ".cut-";

enum class AuditEvent : uint8_t {
  ContainerCreated = 1,
  UnlockOk = 2,
  UnlockFailed = 3,
  LockedOut = 4,
  Mounted = 5,
  Unmounted = 6,
  PasswordChanged = 7,
  SlotAdded = 8,
  SlotRemoved = 9,
  KeysDestroyed = 10,
  Shredded = 11,
  PolicyDenied = 12,
  DeviceBound = 13,
  Rotated = 14,
  AppStarted = 15,
  AppStopped = 16,
  Custom = 200,
};

}  // namespace kx
