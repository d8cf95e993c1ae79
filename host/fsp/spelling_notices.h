// Keeps every spelling of a changed file current in the kernel. The layer notes, from FUSE's replies,
// which node the kernel holds for which name (kernel_names.h); when a request changes a file (its
// data, its size, its attributes) or its name (removed, renamed, replaced), the kernel's other
// nodes for the name drop their attributes before the request is answered, so that a program that
// opens or stats another spelling once the change returned sees the file as it is. Only attributes
// are dropped: that never waits for a lock, where dropping a name or cached pages may wait for the
// very request being answered.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <linux/fuse.h>

namespace kxwin {

struct FspFileSystem;
struct KernelRequest;

// Notes from a request what its reply is to be read with.
void note_request_names(KernelRequest& request, const fuse_in_header& header, const char* args, size_t size);
// Before the reply `iov` to `request` is written on `fd`: learns the names it gives the kernel and
// has the kernel drop the attributes of every other spelling of what it changed.
void follow_reply(FspFileSystem* fs, int fd, const KernelRequest& request, const struct iovec* iov, int count);

}  // namespace kxwin
