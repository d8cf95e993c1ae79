// The process-wide lock of the FAT engine. The engine keeps process-wide tables (volumes, open
// objects) and is not reentrant, so every operation of every volume runs under this one mutex.
// Lock order: a vault's mutex, then this, then the slot mutex; this, then a block device's mutex,
// then its container's. Nothing called under it calls back into the layers above.
#pragma once

#include <mutex>

namespace kx::kxfs {

// Held for the whole of one volume operation. Taking it also empties the calling thread's record
// of block-device failures, so an engine disk error reports only a failure of this operation.
class FsOperation {
 public:
  FsOperation();
  FsOperation(const FsOperation&) = delete;
  FsOperation& operator=(const FsOperation&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace kx::kxfs
