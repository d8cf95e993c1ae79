/*
 * Defines the single mutex that every FsOperation locks for its lifetime.
 */
#include "fs/volume/fs_lock.h"

#include "fs/fat/port.h"

namespace kx::kxfs {
namespace {

std::mutex fs_mutex;

}  // namespace

// The lock is taken before the disk-error record is cleared.
FsOperation::FsOperation() : lock_(fs_mutex) { fat::clear_last_disk_error(); }

}  // namespace kx::kxfs
