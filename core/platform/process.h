// Process-wide safety settings.
#pragma once

namespace kx::platform {

// A crashing process must leave no image of its keys on disk: no core dumps.
void disable_core_dumps();

}  // namespace kx::platform
