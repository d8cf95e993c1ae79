#include "services/shred.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/primitives.h"
#include "platform/file.h"

namespace kx {
namespace {

// One overwrite pass over the whole file, random bytes or zeros, then a flush.
Result<void> overwrite_pass(const File& file, uint64_t size, bool random, std::vector<uint8_t>& buffer,
                            uint64_t& done, const ShredProgress& progress) {
  for (uint64_t offset = 0; offset < size; offset += kShredChunk) {
    size_t len = static_cast<size_t>(std::min(kShredChunk, size - offset));
    MutableBytes chunk(buffer.data(), len);
    if (random) {
      KX_TRY(random_bytes(chunk));
    } else {
      std::memset(chunk.data(), 0, len);
    }
    KX_TRY(write_at(file, offset, chunk));
    done += len;
    if (progress) progress(done, 2 * size);
  }
  return flush_file(file);
}

}  // namespace

std::string shred_temporary_name(const std::string& path, ByteView random8) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return dir + "." + to_hex(random8) + ".tmp";
}

Result<void> shred_file(const std::string& path, const ShredProgress& progress) {
  uint64_t total = 0;
  {
    KX_ASSIGN_OR_RETURN(File file, open_file(path, OpenMode::ReadWrite));
    KX_ASSIGN_OR_RETURN(uint64_t size, file_size(file));
    total = 2 * size;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(kShredChunk, std::max<uint64_t>(size, 1))));
    uint64_t done = 0;
    KX_TRY(overwrite_pass(file, size, true, buffer, done, progress));
    KX_TRY(overwrite_pass(file, size, false, buffer, done, progress));
    KX_TRY(set_file_size(file, 0));
    KX_TRY(flush_file(file));
  }
  uint8_t random8[8];
  KX_TRY(random_bytes(random8));
  std::string temporary = shred_temporary_name(path, random8);
  // The random name hides the original one from the directory's history; when the rename fails
  // the file is deleted under its own name.
  const std::string& current = rename_file_noreplace(path, temporary).ok() ? temporary : path;
  KX_TRY(delete_file(current));
  if (progress) progress(total, total);
  return ok();
}

}  // namespace kx
