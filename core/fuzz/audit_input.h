// The input of the audit_log target, shared with the seed maker: one mode byte, then the body.
#pragma once

#include <cstdint>

namespace kx::fuzz::audit_input {

// Mode bits.
inline constexpr uint8_t kForge = 1;   // the body is records for the target to seal into a valid chain
inline constexpr uint8_t kRotate = 2;  // max_bytes 1: the append after opening rotates first

// In a forged record's 16-bit length: the frame's GCM tag is spoilt while its MAC stays right.
inline constexpr uint16_t kSpoilTag = 0x8000;

inline constexpr uint8_t kKeyByte = 0x42;  // the audit key: 32 of these

}  // namespace kx::fuzz::audit_input
