// Files that belong to the current user alone, in the user's configuration folder: the user key
// of the per-user protection and the TPM device key. A file is trusted only when it is a regular
// file owned by the effective user that neither group nor others may read or write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxwin {

enum class FileOutcome {
  Done,
  Missing,  // read: there is no such file
  Exists,   // write: the file was made by someone else meanwhile; it was left as it is
  Failed,   // an I/O error, or a file that is not private to the user
};

// "Lumetrax" in $XDG_CONFIG_HOME (when absolute), else in ~/.config. With `create`, the missing
// folders are made with mode 0700; an existing one of the user's loses group and other access. Empty when there is
// no home, a folder cannot be made, or the folder is a symbolic link or another user's (the host's
// error text then says so).
std::string user_config_folder(bool create);

// Reads the whole file into buf (at most capacity bytes; a larger file fails) and sets *size.
FileOutcome read_private_file(const std::string& path, uint8_t* buf, size_t capacity, size_t* size);

// Makes path with mode 0600 and the given bytes, never replacing a file: the bytes are written and
// synced under a temporary name first and then linked to path, so path never holds a partial file.
FileOutcome write_new_private_file(const std::string& path, const uint8_t* data, size_t size);

}  // namespace kxwin
