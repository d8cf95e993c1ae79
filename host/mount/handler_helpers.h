// What the request handlers share: status and path mapping, file information, the context set.
#pragma once

#include <functional>
#include <string>

#include "fsp/fsp.h"
#include "kx.h"
#include "mount/volume.h"

namespace kxwin {

NTSTATUS status_to_ntstatus(int status);
// The core path of a name, or why the mount refuses it: a name holding a backslash (the core
// would take it as a separator) is invalid, one with a level longer than a FAT long name (255
// UTF-16 units) too long, and the folder that keeps unlinked files and what it holds are not found.
// A hidden name the facility gave an unlinked open file leads into that folder, in the file's own
// folder or standing alone (kept_path_of).
NTSTATUS to_kx_path(kxwin_volume* volume, const char* name, std::string& out);
void to_file_info(const kx_fs_numbered_stat& st, FspFileInfo& info);
// ASCII case-insensitive equality over whole paths.
bool same_path_ci(const std::string& a, const std::string& b);

kxwin_volume* volume_of(FspFileSystem* fs);
std::string path_of(FileContext& context);
// Opens the context's core handle again when a cleanup released it; once per context.
NTSTATUS ensure_open(kxwin_volume* volume, FileContext& context);
void track_context(kxwin_volume* volume, FileContext* context);
// Whether the volume shows nothing at `path`. A change whose write-through failed is made all the
// same: what the volume shows, not what the call reported, says whether it was made.
bool is_gone(kxwin_volume* volume, const std::string& path);
// Runs `remove` (an unlink of `path`, or a rename that replaces it) with the file's read-only
// attribute cleared: on Linux a folder decides whether a name in it may go, not the mode of the
// file. Should the clear or `remove` fail, the attribute is set again, unless `made()` says the
// removal was made all the same: `path` then holds another file or none. Core statuses.
int with_read_only_cleared(kxwin_volume* volume, const std::string& path, const std::function<int()>& remove,
                           const std::function<bool()>& made);
// Whether `path` is `folder` or lies below it (ASCII case-insensitive).
bool at_or_below(const std::string& path, const std::string& folder);
// Renames every tracked context at or below old_path.
void rename_open_contexts(kxwin_volume* volume, const std::string& old_path, const std::string& new_path);

}  // namespace kxwin
