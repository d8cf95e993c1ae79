/*
 * Tests how a 32-byte secret is encoded as 24 words from a 2048-word list, and the C exports that
 * wrap this. Known vectors fix exact phrases and a seeded loop checks round trips. Other tests pin
 * the list itself, decoding that tolerates spacing, punctuation, numbering and case, the exact
 * error messages and the order they are reported in. The exports are checked for null arguments,
 * the last-error text and leaving the output untouched on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "crypto/primitives.h"
#include "kx.h"
#include "recovery/recovery_phrase.h"
#include "recovery/recovery_words.h"
#include "testing/bytes.h"

namespace kx {
namespace {

std::vector<uint8_t> secret_of(uint8_t fill) { return std::vector<uint8_t>(32, fill); }

// Bytes 0, 1, 2 and so on up to 31.
std::vector<uint8_t> counting_secret() {
  std::vector<uint8_t> s(32);
  std::iota(s.begin(), s.end(), uint8_t{0});
  return s;
}

// Splits on whitespace only; an empty or all-blank string gives no words.
std::vector<std::string> split(const std::string& phrase) {
  std::istringstream in(phrase);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The separator goes only between words, never before the first or after the last.
std::string join(const std::vector<std::string>& words, const std::string& separator = " ") {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? separator : "") + words[i];
  return out;
}

// 24 words of 11 bits carry 264 bits: the 256 of the secret, then an 8-bit checksum. The last word
// therefore holds the secret's final 3 bits and the checksum.
const std::string kZeroPhrase =
    "able able able able able able able able able able able able able able able able able able able able "
    "able able able back";
const std::string kCountingPhrase =
    "able area library area explain alien calm canvas attend gaze dry burger across matter erase load "
    "block return angry critic raise barn judge uniform";

TEST(RecoveryWords, ListIsTheFormatsList) {
  // 2048 is 2^11, one word for each 11-bit value.
  ASSERT_EQ(recovery_words.size(), 2048u);
  std::string joined;
  for (size_t i = 0; i < recovery_words.size(); ++i) {
    std::string_view w = recovery_words[i];
    EXPECT_TRUE(w.size() >= 3 && w.size() <= 8) << w;
    for (char c : w) EXPECT_TRUE(c >= 'a' && c <= 'z') << w;
    // Strictly ascending: sorted for the lookup, and so no word appears twice.
    if (i > 0) {
      EXPECT_LT(recovery_words[i - 1], w) << i;
    }
    // Words joined by newlines with none at the end: the exact bytes the digest below is taken
    // over.
    joined += (i ? "\n" : "") + std::string(w);
  }
  EXPECT_EQ(recovery_words[0], "able");
  // Index 102 is the last word of kZeroPhrase. Index 1967 (0x7af) is the last word of the all-0xff
  // vector.
  EXPECT_EQ(recovery_words[102], "back");
  EXPECT_EQ(recovery_words[1024], "leopard");
  EXPECT_EQ(recovery_words[1967], "warfare");
  EXPECT_EQ(recovery_words[2047], "zoom");
  // Every word at its index: the digest of the whole list, one word to a line.
  std::vector<uint8_t> digest(32);
  ASSERT_TRUE(sha256(testing::bytes_of(joined), digest).ok());
  EXPECT_EQ(testing::hex_of(digest), "0b9cfddee7ac1068671fce799c45f776786168be5131ffb2f80e0a0723fdc1de");
}

TEST(RecoveryPhrase, KnownVectors) {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> vectors = {
      // Checksum of 32 zero bytes starts with 0x66: the word at index 102.
      {secret_of(0x00), kZeroPhrase},
      // Three secret bits set, then the checksum 0xaf: index 0x7af.
      {secret_of(0xff), join(std::vector<std::string>(23, "zoom")) + " warfare"},
      {counting_secret(), kCountingPhrase},
  };
  // Each vector is checked both ways: encoding gives the exact phrase, and decoding that phrase
  // gives the secret back.
  for (const auto& [secret, phrase] : vectors) {
    auto encoded = encode_recovery_phrase(secret);
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    EXPECT_EQ(encoded.value(), phrase);
    auto decoded = decode_recovery_phrase(phrase);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(std::vector<uint8_t>(decoded.value().begin(), decoded.value().end()), secret);
  }
}

TEST(RecoveryPhrase, RoundTripsRandomSecrets) {
  // A fixed seed makes failures reproducible; each rng() output is cut to its low byte.
  std::mt19937 rng(1234);
  for (int n = 0; n < 200; ++n) {
    std::vector<uint8_t> secret(32);
    for (auto& b : secret) b = static_cast<uint8_t>(rng());
    auto phrase = encode_recovery_phrase(secret);
    ASSERT_TRUE(phrase.ok());
    EXPECT_EQ(split(phrase.value()).size(), 24u);
    auto back = decode_recovery_phrase(phrase.value());
    ASSERT_TRUE(back.ok()) << phrase.value();
    EXPECT_EQ(std::vector<uint8_t>(back.value().begin(), back.value().end()), secret);
  }
}

TEST(RecoveryPhrase, SecretMustBe32Bytes) {
  // Empty, one byte short and one byte long are all refused with the same code and message.
  for (size_t n : {0, 31, 33}) {
    auto r = encode_recovery_phrase(std::vector<uint8_t>(n, 1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, Status::InvalidArg);
    EXPECT_EQ(r.error().message, "recovery secret must be 32 bytes");
  }
}

TEST(RecoveryPhrase, DecodingToleratesHowPeopleTypeIt) {
  std::vector<std::string> words = split(kCountingPhrase);
  std::string numbered;
  // Lines like "1. able": the digits and dots act as separators, so the numbers drop out and 24
  // words remain.
  for (size_t i = 0; i < words.size(); ++i) numbered += std::to_string(i + 1) + ". " + words[i] + "\n";
  std::string mixed_case = kCountingPhrase;
  // Uppercases every third character, including letters in the middle of words.
  for (size_t i = 0; i < mixed_case.size(); i += 3) mixed_case[i] = static_cast<char>(std::toupper(mixed_case[i]));

  const std::vector<std::string> typed = {
      join(words, "   "),
      join(words, "\r\n"),
      join(words, ", "),
      join(words, "-"),
      join(words, "\t"),
      "  " + kCountingPhrase + " \n",
      numbered,
      mixed_case,
      [&] {
        std::string upper = kCountingPhrase;
        for (auto& c : upper) c = static_cast<char>(std::toupper(c));
        return upper;
      }(),
  };
  for (const auto& text : typed) {
    auto r = decode_recovery_phrase(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
    EXPECT_EQ(std::vector<uint8_t>(r.value().begin(), r.value().end()), counting_secret()) << text;
  }
}

TEST(RecoveryPhrase, DecodingErrors) {
  std::vector<std::string> words = split(kZeroPhrase);
  // The all-zero phrase with some words replaced: {position from 0, word}.
  auto with = [&](std::initializer_list<std::pair<size_t, std::string>> replaced) {
    std::vector<std::string> w = words;
    for (const auto& [index, word] : replaced) w[index] = word;
    return join(w);
  };
  const std::string count = "recovery phrase must have 24 words, got ";
  const std::string checksum = "recovery phrase checksum mismatch: one or more words are wrong";
  // Decoding checks the word count first, then looks up each word, then the checksum, and each
  // case fails at exactly one of these steps. "ab1le" gives 25 because it becomes the two words
  // "ab" and "le".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", count + "0"},
      {" ,.- 12 \n", count + "0"},
      {join(std::vector<std::string>(words.begin(), words.end() - 1)), count + "23"},
      {kZeroPhrase + " able", count + "25"},
      {with({{4, "ab1le"}}), count + "25"},                         // a digit splits a word
      {with({{4, "abel"}}) + " extra", count + "25"},                // the count is reported first
      {with({{4, "Abel"}}), "word 5 is not in the word list: abel"},  // lowered in the message
      {with({{2, "ab\xc3\xa9"}}), "word 3 is not in the word list: ab"},  // an accented letter ends the word
      {with({{0, "ac"}}), "word 1 is not in the word list: ac"},     // a prefix of "act" is no word
      {with({{0, "actors"}}), "word 1 is not in the word list: actors"},
      {with({{6, "xyz"}}), "word 7 is not in the word list: xyz"},
      {with({{0, "qqq"}, {20, "zzz"}}), "word 1 is not in the word list: qqq"},  // the first one
      {with({{23, "bacon"}}), checksum},  // the checksum byte is off by one
      {with({{0, "about"}}), checksum},
  };
  // Every failure, whatever the step, carries InvalidArg.
  for (const auto& [text, message] : cases) {
    auto r = decode_recovery_phrase(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().code, Status::InvalidArg) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(RecoveryExports, EncodeAndDecode) {
  std::vector<uint8_t> secret = counting_secret();
  char* phrase = reinterpret_cast<char*>(1);
  ASSERT_EQ(kx_recovery_encode(secret.data(), &phrase), 0);
  // A successful call leaves the last error message empty.
  EXPECT_STREQ(kx_last_error_message(), "");
  ASSERT_NE(phrase, nullptr);
  EXPECT_EQ(std::string(phrase), kCountingPhrase);

  uint8_t out[32] = {};
  ASSERT_EQ(kx_recovery_decode(phrase, out), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 32), secret);
  // The phrase encodes the secret, so it is zeroed before being freed.
  kx_secure_zero(phrase, std::strlen(phrase));
  kx_free(phrase);
}

TEST(RecoveryExports, FailuresReportAndLeaveOutputAlone) {
  uint8_t secret[32] = {};
  char* phrase = reinterpret_cast<char*>(1);
  EXPECT_EQ(kx_recovery_encode(nullptr, &phrase), -1);
  EXPECT_STREQ(kx_last_error_message(), "null argument");
  EXPECT_EQ(kx_recovery_encode(secret, nullptr), -1);
  uint8_t out[32];
  // Filled with 0xAB so the loop below can show that no failed decode wrote to it.
  std::memset(out, 0xAB, sizeof out);
  EXPECT_EQ(kx_recovery_decode(nullptr, out), -1);
  EXPECT_STREQ(kx_last_error_message(), "null argument");
  EXPECT_EQ(kx_recovery_decode(kZeroPhrase.c_str(), nullptr), -1);

  EXPECT_EQ(kx_recovery_decode("able able", out), -1);
  EXPECT_STREQ(kx_last_error_message(), "recovery phrase must have 24 words, got 2");
  // Replaces the final word "back" with "bacon". All 24 words stay in the list, so only the
  // checksum can fail.
  std::string wrong = kZeroPhrase.substr(0, kZeroPhrase.size() - 4) + "bacon";
  EXPECT_EQ(kx_recovery_decode(wrong.c_str(), out), -1);
  EXPECT_STREQ(kx_last_error_message(), "recovery phrase checksum mismatch: one or more words are wrong");
  for (uint8_t b : out) ASSERT_EQ(b, 0xAB);

  ASSERT_EQ(kx_recovery_decode(kZeroPhrase.c_str(), out), 0);
  // A success after failures resets the error message to empty.
  EXPECT_STREQ(kx_last_error_message(), "");
  EXPECT_EQ(std::vector<uint8_t>(out, out + 32), secret_of(0));
}

}  // namespace
}  // namespace kx
