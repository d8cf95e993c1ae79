// Small file, path and identity helpers of the application's state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace CorbalantApp {

// Far above any list, settings or key file (a list of thousands of vaults with their policies);
// a larger file is not the program's own, and reading it as JSON would take seconds and gigabytes.
inline constexpr size_t kLargestStateFile = 1 << 20;

// One of the program's own files, read whole.
struct FileRead {
  enum class State { Read, Missing, Unreadable };
  State state = State::Missing;
  std::vector<uint8_t> bytes;  // with Read: the content
  std::string problem;         // with Unreadable: why, to show the user
};
// Opens without blocking and reads only a regular file: a FIFO, a device or a folder in the file's
// place is refused unread instead of stalling the program, and a symbolic link is never followed
// (the program's files never lead out of its folder). Missing means nothing is at the path.
FileRead ReadRegularFile(const std::string& path);
// The content of ReadRegularFile; empty when the file is missing or unreadable.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Whether a write reached the disk, and why not.
struct WriteResult {
  std::string problem;  // empty when written
  explicit operator bool() const { return problem.empty(); }
};
// Replaces the file with exactly these bytes, atomically: a temporary file in the same folder,
// written and flushed to disk, renamed over the old one. An interrupted write leaves the old file;
// a symbolic link at the path is replaced, never written through.
// Created readable by the user only. On failure the old file stays and the result says why.
WriteResult WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes);
WriteResult WriteFileBytes(const std::string& path, const std::string& text);

// Whether a symbolic link stands at path (the link itself, wherever it points).
bool IsSymbolicLink(const std::string& path);

// Renames a finished file into its place, durably: over whatever file or link stands there when
// replace is set, else only onto a free name (EEXIST when it is taken). 0 or the errno value.
int PutInPlace(const std::string& from, const std::string& to, bool replace);

// Where MoveToFreeName put a file, or why it could not.
struct MoveResult {
  std::string newPath;  // empty when the file stayed where it was
  std::string problem;
};
// Renames whatever stands at path (a file, a folder, a FIFO) to path + suffix + "-N", N the first
// number from 1 whose name is free. Never replaces anything already there.
MoveResult MoveToFreeName(const std::string& path, const std::string& suffix);
// Keeps bytes read from path as a new file under the first free name of the same form, whole and
// flushed, while path itself stays as it is.
MoveResult KeepCopyAtFreeName(const std::string& path, std::span<const uint8_t> bytes, const std::string& suffix);

// The system's text for an errno value ("Permission denied"), in English whatever the locale.
std::string SystemErrorText(int error);

// Bytes from the system's random-number generator; false when it gives none.
bool RandomBytes(std::span<uint8_t> out);
// bytes random bytes as lower-case hex; empty when the random-number generator gives none.
std::string RandomHex(size_t bytes);
// A new random GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex. Empty when the
// random-number generator fails.
std::string NewGuidString();

// The folder part of a path: before its last "/", "/" for a file at the root, "." without one.
std::string FolderOf(const std::string& path);
// The file name: the part after the last "/" (the whole path without one).
std::string FileNameOf(const std::string& path);
// The file name after the last "/", cut before its last ".".
std::string FileNameStem(const std::string& path);
// The name a container is listed under when none is given: its file-name stem, or its whole file
// name when the stem is empty (".vault"), cut to the characters a name may have.
std::string VaultNameFromPath(const std::string& path);
// The path made absolute against the working folder, "." and ".." resolved lexically.
std::string AbsolutePath(const std::string& path);

// Why a listed container path cannot be opened as it stands: empty, longer than any path the
// system opens, not a full path (it would be found from whatever the working folder is), or naming
// no file (a NUL inside, a trailing "/", a last part "." or ".."). Empty when it can.
std::string ContainerPathProblem(const std::string& path);

// $XDG_DATA_HOME/Lumetrax (default ~/.local/share/Lumetrax); empty when neither is known.
std::string DataFolderPath();
// Makes an existing folder the user's alone: group and others lose every access (0777 becomes
// 0700; the user's own bits stay). A symbolic link, something that is not a folder, or a folder
// that belongs to another user is refused and left as it is: the result says why, empty when the
// folder is private now.
std::string MakeFolderPrivate(const std::string& path);
// Creates the folder and any missing parents (mode 0700), and makes an existing one private as
// MakeFolderPrivate does. false when the folder cannot serve, with problem (optional) saying why.
bool MakePrivateFolder(const std::string& path, std::string* problem = nullptr);
// Why the files in the folder cannot be read ("Permission denied", not a folder); empty when they can.
std::string FolderProblem(const std::string& path);

}  // namespace CorbalantApp
