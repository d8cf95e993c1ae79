#include "fsp/spelling_notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fsp/fsp_internal.h"
#include "fsp/kernel_request.h"

namespace kxwin {
namespace {

std::string_view name_at(const char* text, size_t size) { return {text, strnlen(text, size)}; }

// The fixed part of a request that names something in its folder, before the name.
size_t fixed_part(uint32_t opcode) {
  switch (opcode) {
    case FUSE_LOOKUP:
    case FUSE_UNLINK:
    case FUSE_RMDIR: return 0;
    case FUSE_CREATE: return sizeof(fuse_create_in);
    case FUSE_MKDIR: return sizeof(fuse_mkdir_in);
    case FUSE_MKNOD: return sizeof(fuse_mknod_in);
    case FUSE_RENAME: return sizeof(fuse_rename_in);
    case FUSE_RENAME2: return sizeof(fuse_rename2_in);
    default: return SIZE_MAX;
  }
}

// The kernel's node drops its attributes: it asks for them afresh at its next use.
void drop_attributes(int fd, uint64_t node) {
  struct {
    fuse_out_header header;
    fuse_notify_inval_inode_out inval;
  } notice{};
  notice.header.len = sizeof notice;
  notice.header.error = FUSE_NOTIFY_INVAL_INODE;
  notice.inval.ino = node;
  notice.inval.off = -1;  // attributes only, no cached pages
  (void)write(fd, &notice, sizeof notice);
}

// The kernel updates the spelling the request named itself; only the others need a notice.
void drop_other_spellings(FspFileSystem* fs, int fd, uint64_t folder, std::string_view name) {
  for (const KernelNames::Spelling& spelling : fs->kernel_names.spellings(folder, name))
    if (spelling.name != name) drop_attributes(fd, spelling.node);
}

// A listing with attributes gives the kernel a node for each name that carries one.
void note_listing(FspFileSystem* fs, uint64_t folder, const struct iovec* iov, int count) {
  std::vector<char> buffer;
  for (int i = 1; i < count; ++i)
    buffer.insert(buffer.end(), static_cast<const char*>(iov[i].iov_base),
                  static_cast<const char*>(iov[i].iov_base) + iov[i].iov_len);
  constexpr size_t kNameAt = offsetof(fuse_direntplus, dirent) + offsetof(fuse_dirent, name);
  for (size_t at = 0; at + kNameAt <= buffer.size();) {
    fuse_direntplus entry;
    std::memcpy(&entry, buffer.data() + at, kNameAt);
    if (at + kNameAt + entry.dirent.namelen > buffer.size()) break;
    if (entry.entry_out.nodeid != 0)
      fs->kernel_names.note(folder, {buffer.data() + at + kNameAt, entry.dirent.namelen}, entry.entry_out.nodeid);
    at += FUSE_DIRENT_ALIGN(kNameAt + entry.dirent.namelen);
  }
}

}  // namespace

void note_request_names(KernelRequest& request, const fuse_in_header& header, const char* args, size_t size) {
  request.node = header.nodeid;
  if (header.opcode == FUSE_OPEN && size >= sizeof(fuse_open_in)) {
    fuse_open_in open{};
    std::memcpy(&open, args, sizeof open);
    request.open_flags = open.flags;
    return;
  }
  const size_t fixed = fixed_part(header.opcode);
  if (fixed == SIZE_MAX || size <= fixed) return;
  request.name = name_at(args + fixed, size - fixed);
  if (header.opcode != FUSE_RENAME && header.opcode != FUSE_RENAME2) return;
  // Both records begin with the target folder; the target name follows the source's.
  std::memcpy(&request.new_folder, args, sizeof request.new_folder);
  const size_t next = fixed + request.name.size() + 1;
  if (next < size) request.new_name = name_at(args + next, size - next);
}

void follow_reply(FspFileSystem* fs, int fd, const KernelRequest& request, const struct iovec* iov, int count) {
  if (count < 1 || iov[0].iov_len < sizeof(fuse_out_header)) return;
  fuse_out_header header;
  std::memcpy(&header, iov[0].iov_base, sizeof header);
  if (header.unique == 0 || header.error != 0) return;
  KernelNames& names = fs->kernel_names;
  switch (request.opcode) {
    case FUSE_LOOKUP:
    case FUSE_MKDIR:
    case FUSE_MKNOD:
    case FUSE_CREATE: {
      if (count < 2 || iov[1].iov_len < sizeof(fuse_entry_out)) return;
      fuse_entry_out entry;
      std::memcpy(&entry, iov[1].iov_base, sizeof entry);
      if (entry.nodeid == 0) return;
      names.note(request.node, request.name, entry.nodeid);
      // A create of a name that existed may have emptied the file.
      if (request.opcode == FUSE_CREATE)
        for (const uint64_t other : names.other_spellings(entry.nodeid)) drop_attributes(fd, other);
      return;
    }
    case FUSE_READDIRPLUS: return note_listing(fs, request.node, iov, count);
    case FUSE_OPEN:
      if (!(request.open_flags & O_TRUNC)) return;
      [[fallthrough]];
    case FUSE_WRITE:
    case FUSE_SETATTR:
    case FUSE_FALLOCATE:
    case FUSE_COPY_FILE_RANGE:
      for (const uint64_t other : names.other_spellings(request.node)) drop_attributes(fd, other);
      return;
    case FUSE_UNLINK:
    case FUSE_RMDIR:
      drop_other_spellings(fs, fd, request.node, request.name);
      names.remove(request.node, request.name);
      return;
    case FUSE_RENAME:
    case FUSE_RENAME2:
      drop_other_spellings(fs, fd, request.node, request.name);
      drop_other_spellings(fs, fd, request.new_folder, request.new_name);
      names.move(request.node, request.name, request.new_folder, request.new_name);
      return;
    default: return;
  }
}

}  // namespace kxwin
