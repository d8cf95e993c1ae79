// The routines the browser works with a vault's files through: listing, reading, deleting, and
// copying between the host and the vault in 1 MiB steps. fs is the open vault's file system; every
// call passes AppCaller(). A result is 0 or the status of the first failing call; LastFailureReason
// then says why (the core's message, or the host's error for a host file that failed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kx.h"
#include "logic/browser/browser_item.h"
#include "logic/browser/failure_reason.h"

namespace CorbalantApp {

// The path of name inside the folder parent ("/" for the root). Neither part is checked.
std::string JoinVaultPath(std::string_view parent, std::string_view name);

// The kx_fs_readdir callback of ListVaultFolder: appends one entry to the vector user points to.
void CollectBrowserItem(void* user, const char* name, const kx_fs_stat* st);
// Replaces items with the folder's entries in the browser's order; after a failure, with whatever
// the core delivered.
int ListVaultFolder(kx_fs* fs, const std::string& path, std::vector<BrowserItem>& items);
// For tests: a call made each time ListVaultFolder has read the folder, so that a test can land a
// change between the window's read of the change count and its read of the folder. Null: none.
void SetAfterListingHook(void (*hook)());

// Replaces out with the file's first limit bytes (the whole file when it is shorter).
int ReadVaultFile(kx_fs* fs, const std::string& path, uint64_t limit, std::string& out);

// Deletes a file, or a folder with everything in it, depth first. The first failure stops it and
// leaves what it had not come to.
int DeleteVaultPath(kx_fs* fs, const std::string& path);

// Told the bytes of each step a copy has just moved, on the thread that copies. Returning false
// stops the copy: it then fails with kInterrupted and removes the file it had cut short.
using CopyProgress = std::function<bool(uint64_t stepBytes)>;

// Copies a host file into the vault, replacing a vault file of that name only once the whole copy
// is in: it is written under a temporary name in the same folder, which a failure removes again.
// A host read error gives -2; a full vault gives the core's status or -15.
int ImportHostFile(kx_fs* fs, const std::string& hostPath, const std::string& vaultPath,
                   const CopyProgress& progress = {});
// Imports a host file, or a host folder with every regular file and folder in it into a vault folder
// of the same name (merged into an existing one); links to folders and special files are left out.
// imported counts the files copied, also those before a failure.
int ImportHostPath(kx_fs* fs, const std::string& hostPath, const std::string& vaultPath, size_t& imported,
                   const CopyProgress& progress = {});

// Copies a vault file or folder tree into hostFolder under its own name, merging into an existing
// folder and replacing files of the same names, each only once its whole copy is in (written under a
// temporary name beside it, which a failure removes again).
int ExportVaultPath(kx_fs* fs, const std::string& vaultPath, const std::string& hostFolder,
                    const CopyProgress& progress = {});

// The bytes a copy of the tree moves: the file's size, or the sizes of every file below the folder.
uint64_t HostTreeBytes(const std::string& hostPath);
uint64_t VaultTreeBytes(kx_fs* fs, const std::string& vaultPath);

}  // namespace CorbalantApp
