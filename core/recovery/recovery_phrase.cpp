#include "recovery/recovery_phrase.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "crypto/primitives.h"
#include "recovery/recovery_words.h"

namespace kx {
namespace {

constexpr size_t kBitsPerWord = 11;
constexpr size_t kBitStringSize = kRecoverySecretSize + 1;  // the secret, then its checksum byte
constexpr size_t kLongestWord = 8;

static_assert(kRecoveryPhraseWords * kBitsPerWord == kBitStringSize * 8);
static_assert(kRecoveryWordCount == size_t{1} << kBitsPerWord);

// Bit k of the bit string is bit 7 - k % 8 of byte k / 8: each byte's most significant bit first.
uint32_t word_index(const SecureBytes& bits, size_t word) {
  uint32_t index = 0;
  for (size_t k = word * kBitsPerWord; k < (word + 1) * kBitsPerWord; ++k)
    index = (index << 1) | ((bits[k / 8] >> (7 - k % 8)) & 1u);
  return index;
}

void set_word_index(SecureBytes& bits, size_t word, uint32_t index) {
  for (size_t j = 0; j < kBitsPerWord; ++j) {
    size_t k = word * kBitsPerWord + j;
    if ((index >> (kBitsPerWord - 1 - j)) & 1u) bits[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
  }
}

Result<uint8_t> checksum_of(ByteView secret) {
  SecureBytes digest(kSha256Size);
  KX_TRY(sha256(secret, digest));
  return digest[0];
}

// The phrase with its ASCII letters lowered and every other byte turned into a space, which only
// separates words.
SecureBytes letters_only(std::string_view phrase) {
  SecureBytes letters(phrase.size());
  for (size_t i = 0; i < phrase.size(); ++i) {
    auto c = static_cast<uint8_t>(phrase[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    letters[i] = c >= 'a' && c <= 'z' ? c : ' ';
  }
  return letters;
}

std::vector<std::string_view> split_words(const SecureBytes& letters) {
  std::string_view text(reinterpret_cast<const char*>(letters.data()), letters.size());
  std::vector<std::string_view> words;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(' ', pos)) != std::string_view::npos) {
    size_t end = std::min(text.find(' ', pos), text.size());
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// The word's index in the list, or -1. Words are matched whole: "act" is not "actor".
int find_word(std::string_view word) {
  auto it = std::lower_bound(recovery_words.begin(), recovery_words.end(), word);
  if (it == recovery_words.end() || *it != word) return -1;
  return static_cast<int>(it - recovery_words.begin());
}

}  // namespace

Result<std::string> encode_recovery_phrase(ByteView secret) {
  if (secret.size() != kRecoverySecretSize) return Error{Status::InvalidArg, "recovery secret must be 32 bytes"};
  KX_ASSIGN_OR_RETURN(uint8_t checksum, checksum_of(secret));
  SecureBytes bits(kBitStringSize);
  std::copy(secret.begin(), secret.end(), bits.begin());
  bits[kRecoverySecretSize] = checksum;

  // Reserved whole, so that growing the phrase leaves no stray copy of it behind.
  std::string phrase;
  phrase.reserve(kRecoveryPhraseWords * (kLongestWord + 1));
  for (size_t i = 0; i < kRecoveryPhraseWords; ++i) {
    if (i != 0) phrase += ' ';
    phrase += recovery_words[word_index(bits, i)];
  }
  return phrase;
}

Result<SecureBytes> decode_recovery_phrase(std::string_view phrase) {
  SecureBytes letters = letters_only(phrase);
  std::vector<std::string_view> words = split_words(letters);
  if (words.size() != kRecoveryPhraseWords)
    return Error{Status::InvalidArg, "recovery phrase must have 24 words, got " + std::to_string(words.size())};

  SecureBytes bits(kBitStringSize);
  for (size_t i = 0; i < kRecoveryPhraseWords; ++i) {
    int index = find_word(words[i]);
    if (index < 0)
      return Error{Status::InvalidArg,
                   "word " + std::to_string(i + 1) + " is not in the word list: " + std::string(words[i])};
    set_word_index(bits, i, static_cast<uint32_t>(index));
  }

  KX_ASSIGN_OR_RETURN(uint8_t checksum, checksum_of(ByteView(bits.data(), kRecoverySecretSize)));
  if (checksum != bits[kRecoverySecretSize])
    return Error{Status::InvalidArg, "recovery phrase checksum mismatch: one or more words are wrong"};
  return SecureBytes(bits.begin(), bits.begin() + kRecoverySecretSize);
}

}  // namespace kx
