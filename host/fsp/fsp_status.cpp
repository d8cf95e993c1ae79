#include <cerrno>

#include "fsp/fsp.h"

namespace kxwin {

int ntstatus_to_errno(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return 0;
    case STATUS_OBJECT_NAME_COLLISION: return EEXIST;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ENOENT;
    case STATUS_DIRECTORY_NOT_EMPTY: return ENOTEMPTY;
    case STATUS_FILE_IS_A_DIRECTORY: return EISDIR;
    case STATUS_NOT_A_DIRECTORY: return ENOTDIR;
    case STATUS_ACCESS_DENIED: return EACCES;
    case STATUS_DISK_FULL: return ENOSPC;
    // A read-only volume is mounted read-only, so the kernel answers EROFS itself; what reaches
    // a handler is a read-only file.
    case STATUS_MEDIA_WRITE_PROTECTED: return EACCES;
    case STATUS_SHARING_VIOLATION: return EBUSY;
    case STATUS_OBJECT_NAME_INVALID: return EINVAL;
    case STATUS_NAME_TOO_LONG: return ENAMETOOLONG;
    case STATUS_FILE_TOO_LARGE: return EFBIG;
    case STATUS_INVALID_PARAMETER: return EINVAL;
    case STATUS_TOO_MANY_OPENED_FILES: return EMFILE;
    default: return EIO;
  }
}

}  // namespace kxwin
