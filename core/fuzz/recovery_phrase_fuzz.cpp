// Recovery phrases as people type them back: any bytes decode to the 32-byte secret or to an
// error, and a phrase that decodes names exactly the words of the secret's own phrase.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "kx.h"
#include "recovery/recovery_phrase.h"

namespace {

// The words of a phrase in lower case, one space apart: the reading the decoder promises, written
// here independently of it.
std::string canonical_words(std::string_view phrase) {
  std::string words;
  bool in_word = false;
  for (char c : phrase) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') {
      if (!in_word && !words.empty()) words += ' ';
      words += c;
      in_word = true;
    } else {
      in_word = false;
    }
  }
  return words;
}

// The export reads a C string, so it sees the phrase up to its first NUL byte.
void check_export_agrees(std::string_view phrase) {
  const std::string c_text(phrase.substr(0, phrase.find('\0')));
  auto expected = kx::decode_recovery_phrase(c_text);
  uint8_t out[kx::kRecoverySecretSize] = {};
  int status = kx_recovery_decode(c_text.c_str(), out);
  FUZZ_CHECK((status == 0) == expected.ok());
  if (expected.ok()) FUZZ_CHECK(std::memcmp(out, expected.value().data(), sizeof out) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view phrase(reinterpret_cast<const char*>(data), size);
  check_export_agrees(phrase);

  auto secret = kx::decode_recovery_phrase(phrase);
  if (!secret.ok()) {
    FUZZ_CHECK(secret.error().code == kx::Status::InvalidArg);
    return 0;
  }
  FUZZ_CHECK(secret.value().size() == kx::kRecoverySecretSize);
  auto encoded = kx::encode_recovery_phrase(secret.value());
  FUZZ_CHECK(encoded.ok());
  FUZZ_CHECK(encoded.value() == canonical_words(phrase));
  auto decoded = kx::decode_recovery_phrase(encoded.value());
  FUZZ_CHECK(decoded.ok() && decoded.value() == secret.value());
  return 0;
}
