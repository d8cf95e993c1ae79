// Hardening of the calling process, asked for once at start-up.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr uint32_t kHardenNoCrashImage = 1;  // bit 0: a crash leaves no memory image on disk

void harden_process(uint32_t flags);

}  // namespace kx
