// The handlers, one per slot of the table in handlers.cpp.
#pragma once

#include <functional>

#include "fsp/fsp.h"

namespace kxwin::handlers {

// Returns a count, not a status; in handlers_names.cpp it is the core's change count, read after
// an optional hook.
uint64_t GetChangeCount(FspFileSystem*);
NTSTATUS GetVolumeInfo(FspFileSystem*, FspVolumeInfo*);
NTSTATUS GetFileInfoByName(FspFileSystem*, const char*, FspFileInfo*);
NTSTATUS DeleteFileByName(FspFileSystem*, const char*);
NTSTATUS DeleteDirectoryByName(FspFileSystem*, const char*);
// Both take the file's name and the hidden name it is to go by; in handlers_names.cpp the open
// file is set aside under it, and a rename target is only recorded.
NTSTATUS HideOpenFile(FspFileSystem*, const char*, const char*);
NTSTATUS HideRenameTarget(FspFileSystem*, const char*, const char*);
NTSTATUS Create(FspFileSystem*, const char*, uint32_t, uint32_t, void**, FspFileInfo*);
NTSTATUS Open(FspFileSystem*, const char*, uint32_t, uint32_t, void**, FspFileInfo*);
// From here on each handler takes a context as void*; those in handlers_names.cpp read it as a
// FileContext.
NTSTATUS Overwrite(FspFileSystem*, void*, FspFileInfo*);
NTSTATUS Cleanup(FspFileSystem*, void*, uint32_t);
// No status: nothing can fail a close.
void Close(FspFileSystem*, void*);
NTSTATUS Read(FspFileSystem*, void*, void*, uint64_t, uint32_t, uint32_t*);
NTSTATUS Write(FspFileSystem*, void*, const void*, uint64_t, uint32_t, bool, bool, uint32_t*, FspFileInfo*);
NTSTATUS Flush(FspFileSystem*, void*, FspFileInfo*);
NTSTATUS FlushOnClose(FspFileSystem*, void*);
NTSTATUS GetFileInfo(FspFileSystem*, void*, FspFileInfo*);
NTSTATUS SetBasicInfo(FspFileSystem*, void*, uint32_t, uint64_t, FspFileInfo*);
NTSTATUS SetFileSize(FspFileSystem*, void*, uint64_t, bool, FspFileInfo*);
NTSTATUS CanDelete(FspFileSystem*, void*);
NTSTATUS Rename(FspFileSystem*, void*, const char*, bool);
// A marker of 0 starts a listing afresh; add receives entries of the listing from the marker on.
NTSTATUS ReadDirectory(FspFileSystem*, void*, uint64_t, const std::function<bool(uint64_t, const FspDirInfo&)>&);

}  // namespace kxwin::handlers
