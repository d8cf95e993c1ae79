// The user-mode file-system facility the host's request handlers are written against: a file
// system object with a handler table, a mount point and a dispatcher whose threads call the
// handlers. It stands in for the Windows facility the handlers were designed for; behind it is
// FUSE (libfuse3, loaded at the first mount). Handlers answer with NTSTATUS values, which this
// layer turns into errno values for the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxwin {

using NTSTATUS = int32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
inline constexpr NTSTATUS STATUS_DISK_FULL = static_cast<NTSTATUS>(0xC000007F);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = static_cast<NTSTATUS>(0xC00000A2);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = static_cast<NTSTATUS>(0xC0000101);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = static_cast<NTSTATUS>(0xC0000106);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = static_cast<NTSTATUS>(0xC000011F);
inline constexpr NTSTATUS STATUS_DLL_NOT_FOUND = static_cast<NTSTATUS>(0xC0000135);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = static_cast<NTSTATUS>(0xC0000185);
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = static_cast<NTSTATUS>(0xC0000904);

inline bool nt_success(NTSTATUS s) { return s >= 0; }

// The errno a program sees for a handler's status.
int ntstatus_to_errno(NTSTATUS status);

// Access bits of an open and the create options and cleanup flags the handlers read.
inline constexpr uint32_t FILE_READ_DATA = 0x0001;
inline constexpr uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr uint32_t FILE_APPEND_DATA = 0x0004;
inline constexpr uint32_t FILE_EXECUTE = 0x0020;
inline constexpr uint32_t DELETE = 0x00010000;
inline constexpr uint32_t FILE_DIRECTORY_FILE = 0x0001;
inline constexpr uint32_t FspCleanupDelete = 0x0001;

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// 1970-01-01 00:00 UTC as a FILETIME (100 ns units since 1601).
inline constexpr uint64_t kFileTimeUnixEpoch = 0x019DB1DED53E8000ull;

struct FspFileInfo {
  uint32_t FileAttributes = 0;
  uint64_t AllocationSize = 0;
  uint64_t FileSize = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t ChangeTime = 0;
  uint64_t IndexNumber = 0;  // the file's number: kept through renames, and while it is open
};

struct FspVolumeInfo {
  uint64_t TotalSize = 0;
  uint64_t FreeSize = 0;
  std::string VolumeLabel;  // UTF-8, at most 31 characters
};

struct FspDirInfo {
  std::string FileName;  // UTF-8
  FspFileInfo FileInfo;
  // False when the information may be older than the read it is served to: the file system changed
  // since the listing was read. The kernel takes a listing's information as current at its request.
  bool FileInfoCurrent = true;
};

// A listing, filled once per reset and served from for later reads with a marker (an index).
struct FspDirectoryBuffer {
  std::vector<FspDirInfo> entries;
  uint64_t ChangeCount = 0;  // the file system's change count when the listing was read
};

struct FspFileSystem;

// The handler table. The context is what Create or Open returned for the open. Names are the
// file system's paths ("/" separators, UTF-8).
struct FspFileSystemInterface {
  // A count that moves once a change of a name, a size, a stamp or an attribute is made, whoever
  // made it (a program through the layer or the file system's other callers), before the change is
  // reported: what was read before it moved may be out of date.
  uint64_t (*GetChangeCount)(FspFileSystem*);
  NTSTATUS (*GetVolumeInfo)(FspFileSystem*, FspVolumeInfo*);
  // Attributes and times by name, without opening the file (a stat or a listing's lookup).
  NTSTATUS (*GetFileInfoByName)(FspFileSystem*, const char* name, FspFileInfo*);
  // A file's name removed without opening it (an unlink); the status says whether it was.
  NTSTATUS (*DeleteFileByName)(FspFileSystem*, const char* name);
  // An empty folder's name removed without opening it (an rmdir); the status says whether it was.
  NTSTATUS (*DeleteDirectoryByName)(FspFileSystem*, const char* name);
  // A program unlinked a file that the layer counts open (or replaced it by a rename): the layer
  // takes its name away and asks for the file by `hidden_name`, a free name it made (FspIsHiddenName)
  // in the file's folder, until the last close, after which it deletes that name (DeleteFileByName).
  // Its requests about a hidden file whose folder is gone name it by the hidden name alone.
  NTSTATUS (*HideOpenFile)(FspFileSystem*, const char* name, const char* hidden_name);
  // The target of a rename that the layer counts open is named `hidden_name` before the rename
  // proper, as HideOpenFile names a file; the rename proper (Rename) then takes its name away, so a
  // rename that fails leaves it under its name.
  NTSTATUS (*HideRenameTarget)(FspFileSystem*, const char* name, const char* hidden_name);
  NTSTATUS (*Create)(FspFileSystem*, const char* name, uint32_t create_options, uint32_t granted_access,
                     void** context, FspFileInfo*);
  NTSTATUS (*Open)(FspFileSystem*, const char* name, uint32_t create_options, uint32_t granted_access,
                   void** context, FspFileInfo*);
  NTSTATUS (*Overwrite)(FspFileSystem*, void* context, FspFileInfo*);
  // With FspCleanupDelete the open's name is removed; the status says whether it was.
  NTSTATUS (*Cleanup)(FspFileSystem*, void* context, uint32_t flags);
  void (*Close)(FspFileSystem*, void* context);
  NTSTATUS (*Read)(FspFileSystem*, void* context, void* buffer, uint64_t offset, uint32_t length,
                   uint32_t* transferred);
  // file_info may be null when the caller does not need the new information.
  NTSTATUS (*Write)(FspFileSystem*, void* context, const void* buffer, uint64_t offset, uint32_t length,
                    bool write_to_end_of_file, bool constrained_io, uint32_t* transferred, FspFileInfo*);
  // A null context flushes the whole volume.
  NTSTATUS (*Flush)(FspFileSystem*, void* context, FspFileInfo*);
  // A program closes a descriptor of the open: what the open wrote goes through to the file
  // system's storage now, and a failure is the close's result.
  NTSTATUS (*FlushOnClose)(FspFileSystem*, void* context);
  NTSTATUS (*GetFileInfo)(FspFileSystem*, void* context, FspFileInfo*);
  NTSTATUS (*SetBasicInfo)(FspFileSystem*, void* context, uint32_t file_attributes, uint64_t last_write_time,
                           FspFileInfo*);
  NTSTATUS (*SetFileSize)(FspFileSystem*, void* context, uint64_t new_size, bool set_allocation_size,
                          FspFileInfo*);
  NTSTATUS (*CanDelete)(FspFileSystem*, void* context);
  NTSTATUS (*Rename)(FspFileSystem*, void* context, const char* new_name, bool replace_if_exists);
  // Fills the context's buffer when marker is 0 (a listing from its start) and reads it from the
  // marker on.
  NTSTATUS (*ReadDirectory)(FspFileSystem*, void* context, uint64_t marker,
                            const std::function<bool(uint64_t next_marker, const FspDirInfo&)>& add);
};

// What the file system presents. Names are case-insensitive and case-preserving.
struct FspVolumeParams {
  uint32_t SectorSize = 4096;
  uint32_t SectorsPerAllocationUnit = 4;
  uint32_t FileInfoTimeout = 1000;  // ms: how long the kernel may trust names and attributes
  bool ReadOnlyVolume = false;
  std::string FileSystemName;  // shown as the mount's source in mount and df
};

// Makes the object; nothing is mounted yet. The layer's library must be loaded (FspLoad).
NTSTATUS FspFileSystemCreate(const FspVolumeParams& params, const FspFileSystemInterface* interface,
                             FspFileSystem** out);
// Mounts on an empty directory that is not a mount point, named by any path that leads to it.
NTSTATUS FspFileSystemSetMountPoint(FspFileSystem* fs, const std::string& mount_point);
// Why the last FspFileSystemSetMountPoint of fs failed, other than a mount point in use: the
// system's words for a path that leads nowhere, fusermount3's own for a mount it refused.
const std::string& FspFileSystemMountError(const FspFileSystem* fs);
// Starts the dispatcher; thread_count 0 lets the layer choose.
NTSTATUS FspFileSystemStartDispatcher(FspFileSystem* fs, unsigned thread_count);
// Has the kernel write back what it holds of these files (pages of shared mappings) and waits until
// the handlers have taken it: paths as the handlers name them, while the dispatcher serves.
void FspFileSystemWriteBackFiles(FspFileSystem* fs, const std::vector<std::string>& paths);
// First has the kernel write back the data it holds for the mount (pages of shared mappings);
// returns when no handler runs any more and none will, also while programs still hold files.
void FspFileSystemStopDispatcher(FspFileSystem* fs);
// Detaches the mount from every program; what they still hold fails from now on.
void FspFileSystemRemoveMountPoint(FspFileSystem* fs);
void FspFileSystemDelete(FspFileSystem* fs);

void FspFileSystemSetUserContext(FspFileSystem* fs, void* user);
void* FspFileSystemGetUserContext(FspFileSystem* fs);
// The id of the thread that made the operation handled on this thread (its process is the thread
// group); 0 when unknown (the kernel, or a thread in another pid namespace).
uint32_t FspFileSystemOperationThreadIdF();

// Whether the last element of a name has the form of the names the layer gives files that programs
// unlinked while they had them open (HideOpenFile). Programs may make such names too.
bool FspIsHiddenName(const std::string& name);

// Loads the facility once per process; later calls return the first result.
NTSTATUS FspLoad();

// Starts filling a listing: empties the buffer and notes when it is read.
void FspFileSystemAcquireDirectoryBuffer(FspFileSystem* fs, FspDirectoryBuffer& buffer);
// Reads a listing from `marker` (an index) on until `add` says it is full.
void FspFileSystemReadDirectoryBuffer(FspFileSystem* fs, const FspDirectoryBuffer& buffer, uint64_t marker,
                                      const std::function<bool(uint64_t, const FspDirInfo&)>& add);

}  // namespace kxwin
