// The strength meter's rating of a password, from 0 (very weak) to 4 (very strong).
#pragma once

#include "crypto/secure_memory.h"

namespace kx {

int password_score(ByteView password);

}  // namespace kx
