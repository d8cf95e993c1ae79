// The input of the container_open target, shared with the seed maker: one mode byte, one byte of
// trailing hole, then the container file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::fuzz::container_input {

// Mode bits.
inline constexpr uint8_t kForge = 1;      // the target seals slots and bodies from the plaintexts in place
inline constexpr uint8_t kReadOnly = 2;
inline constexpr uint8_t kDisguised = 4;  // opened as disguised with profile 0, the light parameters
inline constexpr uint8_t kPassword = 8;   // opened with the password (the KDF runs), else the recovery secret
inline constexpr uint8_t kPanic = 16;     // with kForge and kPassword: the password seals the panic slot

// The file grows by the hole byte times this many bytes of records never written, so a small input
// can stand for a large container.
inline constexpr uint64_t kHoleUnit = 64 * 1024;

inline constexpr char kPasswordText[] = "fuzz password";
inline constexpr uint8_t kRecoverySecretByte = 0x33;  // the recovery secret: 32 of these
inline constexpr uint8_t kMasterKeyByte = 0x5a;       // the master key of forged slots: 32 of these

}  // namespace kx::fuzz::container_input
