/*
 * Encodes three fixed secrets (all 0x00, all 0xFF, bytes counting up from 0) as recovery phrases
 * and adds two rewritten copies of the counting phrase. words_of splits a phrase on single spaces
 * and feeds both rewriters.
 */
#include <numeric>

#include "recovery/recovery_phrase.h"
#include "seeds/seeds.h"

namespace kx::fuzz {
namespace {

std::vector<std::string> words_of(const std::string& phrase) {
  std::vector<std::string> words;
  size_t pos = 0;
  // <= keeps the word after the last space: "ab cd" gives "ab" (end 2), then "cd" (find fails, end
  // 5), then pos 6 stops the loop.
  while (pos <= phrase.size()) {
    size_t end = std::min(phrase.find(' ', pos), phrase.size());
    words.push_back(phrase.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

// Numbered one per line, capitalised: how a phrase copied from paper often comes back.
std::string as_typed_from_paper(const std::string& phrase) {
  std::string out;
  int n = 0;
  for (std::string word : words_of(phrase)) {
    // Moves a lower-case first letter to upper case by its offset from 'a'.
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out += std::to_string(++n) + ". " + word + "\r\n";
  }
  return out;
}

std::string with_separators(const std::string& phrase) {
  std::string out;
  int n = 0;
  // Words alternate ", " and " - " before them, first included: "x y z" becomes ", x - y, z".
  for (const std::string& word : words_of(phrase)) out += (n++ % 2 ? " - " : ", ") + word;
  return out;
}

}  // namespace

Result<std::vector<Seed>> recovery_phrase_seeds() {
  std::vector<uint8_t> counting(kRecoverySecretSize);
  std::iota(counting.begin(), counting.end(), uint8_t{0});
  KX_ASSIGN_OR_RETURN(std::string zeros, encode_recovery_phrase(std::vector<uint8_t>(kRecoverySecretSize, 0x00)));
  KX_ASSIGN_OR_RETURN(std::string ones, encode_recovery_phrase(std::vector<uint8_t>(kRecoverySecretSize, 0xFF)));
  KX_ASSIGN_OR_RETURN(std::string phrase, encode_recovery_phrase(counting));
  return std::vector<Seed>{
      text_seed("zeros.txt", zeros),
      text_seed("ones.txt", ones),
      text_seed("counting.txt", phrase),
      text_seed("typed_from_paper.txt", as_typed_from_paper(phrase)),
      text_seed("separators.txt", with_separators(phrase)),
  };
}

}  // namespace kx::fuzz
