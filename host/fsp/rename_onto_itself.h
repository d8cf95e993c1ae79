// A rename of a name onto the same name in the same folder. The kernel sends one when its entry
// for the name went stale meanwhile (another spelling of the name, on this case-insensitive
// volume, was renamed or made anew): it looked the name up twice and holds two entries for it.
// FUSE's high-level layer would lock the name's node as the source and then wait for the same
// lock as the target, for good, and every later request on the folder behind it. The layer answers
// such a rename itself with "stale file handle", on which the kernel looks both names up afresh
// and tries once more.
#pragma once

#include <linux/fuse.h>

#include <cstddef>

namespace kxwin {

// Answers on `fd` the request when it is such a rename; false leaves it to FUSE.
bool answer_rename_onto_itself(int fd, const fuse_in_header& request, const char* args, size_t size);

}  // namespace kxwin
