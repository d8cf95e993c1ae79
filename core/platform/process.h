// Process-wide safety settings.
#pragma once

namespace kx::platform {

// A crashing process must leave no image of its keys on disk: no core dumps.
void disable_core_dumps();

// Handlers run around a fork of the process: before it in the parent, after it in the parent, and
// after it in the child, which has only the forking thread.
void on_fork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace kx::platform
