// The 32-byte key of the per-user protection, kept in "user.key" in the user's configuration folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxwin {

inline constexpr size_t kUserKeySize = 32;
inline constexpr char kUserKeyFileName[] = "user.key";

// The key bytes, wiped when they go out of scope.
struct UserKey {
  uint8_t bytes[kUserKeySize];
  UserKey() = default;
  UserKey(const UserKey&) = delete;
  UserKey& operator=(const UserKey&) = delete;
  ~UserKey();
};

// Reads the user's key. With `create`, a missing key is made from fresh random bytes first; a key
// file that is not private to the user, or of another size, is never replaced and fails.
bool load_user_key(bool create, UserKey& key);

}  // namespace kxwin
