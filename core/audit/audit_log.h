// An open audit log: an append-only file of sealed, hash-chained records. Whoever keeps a head can
// later ask whether the log still contains it; truncating, reordering or editing frames breaks the
// chain. Every operation serialises on the log's own mutex, which is never held with another lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audit/audit_format.h"
#include "audit/audit_record.h"
#include "crypto/secure_memory.h"
#include "frame/result.h"
#include "platform/file.h"

namespace kx {

class AuditLog {
 public:
  // Opens or creates the file and takes its writer lock, so a second log on the same file fails
  // with Busy. A damaged tail is cut off (repaired_on_open), not reported as an error; its bytes are
  // first kept in a new file beside the log (cut_path), and when they cannot be kept nothing is cut
  // and the open fails.
  static Result<std::unique_ptr<AuditLog>> open(const std::string& path, ByteView key, uint64_t max_bytes);

  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Rotates first when the file has grown beyond max_bytes, then seals one record stamped now.
  Result<void> append(uint8_t event, const AuditContainerId& container, int32_t result, const std::string& detail);

  AuditHead head() const;
  bool verify_head(ByteView head) const;
  // True for the head, the genesis value and every MAC stored in the current file.
  Result<bool> contains_head(ByteView head) const;
  // The records in order; chain_ok is false when the walk broke or ended short of the head. The
  // entries before a break are still returned.
  Result<std::vector<AuditEntry>> read_all(bool* chain_ok = nullptr) const;
  // The newest last_n entries (0: all) as JSON.
  Result<std::string> export_json(uint64_t last_n, bool* chain_ok = nullptr) const;

  // The chain value of an empty log.
  const AuditHead& genesis() const { return genesis_; }
  // Frames in the current file; read without the mutex.
  uint64_t count() const { return count_.load(); }
  bool repaired_on_open() const { return repaired_on_open_; }
  // Where opening kept the bytes it cut: the log's path, ".cut-" and the first free number; empty
  // when it cut nothing.
  const std::string& cut_path() const { return cut_path_; }
  const std::string& path() const { return path_; }

 private:
  struct ChainWalk {
    AuditHead chain{};
    uint64_t end = 0;     // offset just past the last frame accepted
    uint64_t frames = 0;
    bool complete = false;  // false when a frame was refused before `limit`
  };
  // Gets the chain value before a frame and the frame's L bytes; false refuses the frame.
  using FrameCheck = std::function<Result<bool>(ByteView chain, ByteView frame)>;

  AuditLog() = default;

  // Each of these runs with mutex_ held.
  Result<void> write_frame(const AuditEntry& entry);
  Result<void> repair_tail();
  // Copies the file's bytes from `from` to `to` into a new cut file and flushes it; returns its path.
  Result<std::string> keep_cut_bytes(uint64_t from, uint64_t to) const;
  Result<void> rotate();
  // Follows the chain from genesis through frames whose L is in range, that lie within `limit`,
  // whose MAC verifies and that `check` (when given) accepts.
  Result<ChainWalk> walk_chain(uint64_t limit, const FrameCheck& check) const;
  Result<void> frame_mac(ByteView chain, ByteView sealed, MutableBytes mac) const;

  std::string path_;
  uint64_t max_bytes_ = 0;
  File file_;  // closed while a failed rotation waits for the next append to retry
  SecureBytes enc_key_;
  SecureBytes mac_key_;
  AuditHead genesis_{};
  AuditHead head_{};
  uint64_t size_ = 0;  // bytes of valid frames: the offset of the next append
  std::atomic<uint64_t> count_{0};
  bool repaired_on_open_ = false;
  std::string cut_path_;
  mutable std::mutex mutex_;
};

}  // namespace kx
