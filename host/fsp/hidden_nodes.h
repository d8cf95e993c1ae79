// Files FUSE hid (a program unlinked them, or a rename replaced them, while FUSE counted them open)
// by their kernel node. FUSE's high-level layer names every file by its path, and loses the path
// of a hidden file once its folder is removed as well: it would then answer the kernel's attribute
// requests on the file (fstat, fchmod, futimens) with "stale file handle". The layer answers those
// requests itself, by the file's hidden name, which the handlers know wherever its folder went.
//
// The kernel may open a hidden file's node after its last release: an open whose lookup came before
// the unlink or the rename arrives afterwards, and the kernel names a replaced file by its old name
// until the rename is answered. So a hidden name goes (DeleteFileByName) when the kernel forgets
// the node, and only then; FUSE itself, which removes it at the last release when it knows the
// path, is not followed.
#pragma once

#include <linux/fuse.h>

#include <cstddef>
#include <string>

namespace kxwin {

struct FspFileSystem;

// FUSE hid a file under `hidden_path`, whose name carries the file's node: from now on its
// requests come by that name.
void note_hidden_node(FspFileSystem* fs, const std::string& hidden_path);
// Whether an unlink of `path` removes it now: a program's does, while FUSE's own removal of a
// hidden name waits for the kernel to forget the file.
bool unlinks_now(FspFileSystem* fs, const std::string& path, bool by_program);
// Answers on `fd` a request the kernel sent about a hidden file; false leaves it to FUSE.
bool answer_for_hidden_node(FspFileSystem* fs, int fd, const fuse_in_header& request, const char* args, size_t size);
// The kernel forgets nodes (a FORGET or BATCH_FORGET request): the hidden names of those it
// forgets go now.
void forget_hidden_nodes(FspFileSystem* fs, const fuse_in_header& request, const char* args, size_t size);

}  // namespace kxwin
