// A program may remove a file it still has open: the name goes at once and the data when the last
// open closes. The core refuses to remove an open file, so it sets the file aside into its folder
// for such files, which the mount never shows, and the file is removed at the last close; what a
// crash left there goes at the next mount. The facility itself gives a file that a program
// unlinked while the facility counts it open a hidden name of its own in the file's folder, and
// asks for it by that name until its last close: the mount answers that name in that folder, and
// no other, with the set-aside file.
#pragma once

#include <string>

#include "fsp/fsp.h"
#include "mount/volume.h"

namespace kxwin {

inline constexpr char kUnlinkedFolder[] = KX_FS_SET_ASIDE_FOLDER;

// True for the folder itself and every path below it (ASCII case-insensitive).
bool is_unlinked_path(const std::string& path);
// As is_unlinked_path, and also for a path through the folder's short alias (a root name with a
// tilde that the volume finds as the folder).
bool reaches_unlinked_folder(kxwin_volume* volume, const std::string& path);
// Renames the file at `from` over the file at `to`; a target that programs still hold goes out of
// sight as an unlinked one does, its hidden name (name_rename_target) with it, and a failed rename
// leaves it under its name. A core status.
int replace_file(kxwin_volume* volume, const std::string& from, const std::string& to);
// Removes the file at `path`, a read-only one too; one the core still holds open is set aside
// instead and removed with its last open.
NTSTATUS unlink_file(kxwin_volume* volume, const std::string& path);
// Whether an open of the mount has the file at `path`.
bool is_open_in_mount(kxwin_volume* volume, const std::string& path);
// The facility hides the file at `path` under `hidden`, a name it made in the file's folder: the
// file is set aside, and requests by that name reach it until forget_hidden, which removes it
// unless an open of the mount still has it. Its last close may have come already; the facility
// asks for the name all the same.
NTSTATUS hide_open_file(kxwin_volume* volume, const std::string& path, const std::string& hidden);
// The facility names the target of a rename `hidden` before the rename proper: the name leads to
// the file where it is until the rename settles it (replace_file, settle_hidden_target). The file
// is held meanwhile, so that the rename proper sets it aside and the name still leads to it.
void name_rename_target(kxwin_volume* volume, const std::string& path, const std::string& hidden);
// After a rename onto `path`: a hidden name that still leads there leads nowhere once the rename
// replaced the file there (it was not held), and on to the file when the rename failed, which is
// held no longer.
void settle_hidden_target(kxwin_volume* volume, const std::string& path, bool renamed);
// Where a hidden name of the facility's leads (empty: to a file no longer there); false for any
// other name. `hidden` is a path, which
// must name the folder the facility hid the file in, or the hidden name alone, which the facility
// uses for a file whose folder is gone.
bool kept_path_of(kxwin_volume* volume, const std::string& hidden, std::string* kept);
// The facility removes a hidden name at the file's last close: the file goes, if the last close
// has not taken it already. False when `hidden` is no name the facility gave (as kept_path_of).
bool forget_hidden(kxwin_volume* volume, const std::string& hidden);
// A folder was renamed: the hidden names in it and below it follow.
void move_hidden(kxwin_volume* volume, const std::string& old_path, const std::string& new_path);
// Removes the empty folder at `path`; the hidden names that were in it no longer have one.
NTSTATUS remove_folder(kxwin_volume* volume, const std::string& path);
// Releases the context's handle, forgets it and removes the data of an unlinked file with it
// when it was the last open and no hidden name leads to it; frees the context.
void close_context(kxwin_volume* volume, FileContext* context);
// The mount goes: the core handles that held hidden files are released, so that those files can go.
void let_go_of_hidden_files(kxwin_volume* volume);

}  // namespace kxwin
