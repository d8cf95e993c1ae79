#include "services/password_score.h"

namespace kx {
namespace {

// Bits of entropy per character for a pool of characters: halvings until the pool is 1 or less.
int bits_per_char(double pool) {
  int bits = 0;
  while (pool > 1.0) {
    pool /= 2.0;
    ++bits;
  }
  return bits;
}

}  // namespace

int password_score(ByteView b) {
  if (b.empty()) return 0;
  bool lower = false, upper = false, digit = false, other = false;
  for (uint8_t c : b) {
    if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= '0' && c <= '9') digit = true;
    else other = true;  // every byte of a multibyte character counts here
  }
  int penalised = 0;  // equal or counting neighbours
  for (size_t i = 1; i < b.size(); ++i) {
    int step = int{b[i]} - int{b[i - 1]};
    if (step == 0 || step == 1 || step == -1) ++penalised;
  }
  int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
  int bits = bits_per_char(pool);
  double entropy = static_cast<double>(b.size()) * bits - penalised * bits * 0.7;
  if (entropy < 28) return 0;
  if (entropy < 40) return 1;
  if (entropy < 56) return 2;
  if (entropy < 75) return 3;
  int classes = int{lower} + int{upper} + int{digit} + int{other};
  return classes >= 3 ? 4 : 3;
}

}  // namespace kx
