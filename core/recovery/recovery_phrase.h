// A 32-byte recovery secret as 24 words: the secret's 256 bits and an 8-bit checksum (the first byte
// of its SHA-256), eleven bits to a word, so that a mistyped or swapped word is almost always caught.
#pragma once

#include <string>
#include <string_view>

#include "crypto/secure_memory.h"
#include "frame/result.h"

namespace kx {

inline constexpr size_t kRecoverySecretSize = 32;
inline constexpr size_t kRecoveryPhraseWords = 24;

// The phrase in lower case, words separated by single spaces. It spells out the secret: callers
// wipe it once it has been handed on.
Result<std::string> encode_recovery_phrase(ByteView secret);

// Reads a phrase as people type it back: any case, and anything that is not an ASCII letter
// (spaces, line breaks, commas, hyphens, numbering) only separates words.
Result<SecureBytes> decode_recovery_phrase(std::string_view phrase);

}  // namespace kx
