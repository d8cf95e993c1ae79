// For tests: a call made each time the mount reads the core's change count, just before it does,
// so that a test can land a change between a listing's read of the count and its read of the folder.
#pragma once

namespace kxwin {

// `hook` null: none (the default).
void set_before_change_count(void (*hook)());

}  // namespace kxwin
