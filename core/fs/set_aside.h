// The folder where a host keeps files removed while still open: programs see a file's name go at
// once, while its data stays until the last close. Nothing can be made in the folder by name, and
// files move out of it neither, so no caller puts a file of its own there; the names that moving
// a file in gives have a form of their own, and only files of that form are purged.
#pragma once

#include <string>

#include "frame/result.h"
#include "fs/volume/volume.h"
#include "kx.h"

namespace kx::kxfs {

inline constexpr char kSetAsideFolder[] = KX_FS_SET_ASIDE_FOLDER;
// The bytes a set-aside file's path takes, its terminating NUL included.
inline constexpr size_t kSetAsidePathSize = 42;

// Refuses `operation` (its word leads the message) when `path` is the folder or lies inside it,
// under any spelling the volume finds it by.
Result<void> refuse_set_aside_path(Volume& volume, const std::string& path, const char* operation);
// Moves the file at `path` into the folder under a fresh name; open ids follow it. `kept` receives
// its new path once it moved, also when the move's write-through failed (the move is made all the
// same, and the failure reported), and is empty otherwise.
Result<void> set_aside(Volume& volume, const std::string& path, std::string& kept);
// Renames `from` over `to`. A target file that is open keeps its data in the folder, moved there
// in the same change as the rename. `kept` receives where it went, also when the rename's
// write-through failed, and is empty when nothing went there.
Result<void> rename_setting_aside(Volume& volume, const std::string& from, const std::string& to, std::string& kept);
// Makes the folder unless it is there, so that setting a file aside needs no room in the root
// while a host runs; it stays until the purge.
Result<void> prepare_set_aside(Volume& volume);
// Removes the set-aside files that are not open, and the folder once it is empty.
Result<void> purge_set_aside(Volume& volume);

}  // namespace kx::kxfs
