/*
 * Spots a rename whose source and target are the same folder and the same name, byte for byte, and
 * answers it at once with -ESTALE instead of passing it on.
 */
#include "fsp/rename_onto_itself.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kxwin {
namespace {

// The folder a rename moves to and where its names begin, or null for any other request.
const char* rename_names(const fuse_in_header& request, const char* args, size_t size, uint64_t* new_folder) {
  const size_t fixed = request.opcode == FUSE_RENAME    ? sizeof(fuse_rename_in)
                       : request.opcode == FUSE_RENAME2 ? sizeof(fuse_rename2_in)
                                                        : 0;
  // size must exceed the fixed record, leaving at least one byte of names.
  if (fixed == 0 || size <= fixed) return nullptr;
  // Both records begin with the target folder.
  std::memcpy(new_folder, args, sizeof *new_folder);
  return args + fixed;
}

}  // namespace

bool answer_rename_onto_itself(int fd, const fuse_in_header& request, const char* args, size_t size) {
  uint64_t new_folder = 0;
  const char* names = rename_names(request, args, size, &new_folder);
  if (names == nullptr || new_folder != request.nodeid) return false;
  const size_t names_size = size - static_cast<size_t>(names - args);
  const std::string_view from(names, strnlen(names, names_size));
  // The source name and its terminator must leave room for a target; otherwise FUSE gets the
  // request.
  if (from.size() + 1 >= names_size) return false;
  const char* to = names + from.size() + 1;
  // Bytes are compared as they are: "a.txt" onto "A.TXT" in the same folder is left to FUSE.
  if (from != std::string_view(to, strnlen(to, names_size - from.size() - 1))) return false;
  fuse_out_header reply{};
  reply.len = sizeof reply;
  reply.error = -ESTALE;
  reply.unique = request.unique;
  (void)write(fd, &reply, sizeof reply);
  return true;
}

}  // namespace kxwin
