#include "audit/audit_log.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "audit/audit_json.h"
#include "crypto/primitives.h"
#include "platform/clock.h"
#include "util/coding.h"

namespace kx {
namespace {

ByteView label_bytes(std::string_view label) {
  return ByteView(reinterpret_cast<const uint8_t*>(label.data()), label.size());
}

// Serves ranges of the file below `limit` from reads of kReadAhead bytes, so a walk over many
// small frames costs few platform reads.
class FrameReader {
 public:
  FrameReader(const File& file, uint64_t limit) : file_(file), limit_(limit) {}

  // The range must lie below the limit.
  Result<ByteView> read(uint64_t offset, size_t n) {
    if (offset < start_ || offset + n > start_ + buffer_.size()) {
      buffer_.resize(static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(n, kReadAhead), limit_ - offset)));
      start_ = offset;
      KX_TRY(read_at(file_, offset, buffer_));
    }
    return ByteView(buffer_).subspan(static_cast<size_t>(offset - start_), n);
  }

  Result<uint32_t> read_frame_len(uint64_t offset) {
    KX_ASSIGN_OR_RETURN(ByteView field, read(offset, kAuditFrameLenSize));
    return load_le32(field.data());
  }

 private:
  static constexpr size_t kReadAhead = 64 * 1024;
  const File& file_;
  uint64_t limit_;
  uint64_t start_ = 0;
  std::vector<uint8_t> buffer_;
};

// The opening scan's failures to keep what it would cut: nothing is cut then, and the open fails.
Error cut_error(const Error& e) { return Error{e.code, "audit cut: " + e.message}; }

// The bytes of a whole frame (length field included) that its MAC covers after the chain value:
// nonce, ciphertext and tag.
ByteView sealed_part(ByteView frame) {
  return frame.subspan(kAuditFrameNonce, frame.size() - kAuditFrameNonce - kAuditMacSize);
}

}  // namespace

Result<std::unique_ptr<AuditLog>> AuditLog::open(const std::string& path, ByteView key, uint64_t max_bytes) {
  if (key.size() != kAuditKeySize) return Error{Status::InvalidArg, "audit key must be 32 bytes"};
  std::unique_ptr<AuditLog> log(new AuditLog());
  log->path_ = path;
  log->max_bytes_ = max_bytes;
  KX_ASSIGN_OR_RETURN(log->enc_key_, hkdf_sha256(key, {}, label_bytes(kAuditEncLabel), kAesKeySize));
  KX_ASSIGN_OR_RETURN(log->mac_key_, hkdf_sha256(key, {}, label_bytes(kAuditMacLabel), kSha256Size));
  KX_TRY(hmac_sha256(log->mac_key_, label_bytes(kAuditGenesisLabel), log->genesis_));
  KX_ASSIGN_OR_RETURN(log->file_, open_file(path, file_exists(path) ? OpenMode::ReadWrite : OpenMode::CreateNew));
  std::lock_guard lock(log->mutex_);
  KX_TRY(log->repair_tail());
  return log;
}

Result<void> AuditLog::frame_mac(ByteView chain, ByteView sealed, MutableBytes mac) const {
  std::vector<uint8_t> input(chain.size() + sealed.size());
  std::memcpy(input.data(), chain.data(), chain.size());
  std::memcpy(input.data() + chain.size(), sealed.data(), sealed.size());
  return hmac_sha256(mac_key_, input, mac);
}

Result<void> AuditLog::write_frame(const AuditEntry& entry) {
  KX_ASSIGN_OR_RETURN(SecureBytes plain, serialize_audit_record(entry));
  const size_t p = plain.size();
  std::vector<uint8_t> frame(p + kAuditFrameOverhead);
  MutableBytes out(frame);
  MutableBytes nonce = out.subspan(kAuditFrameNonce, kGcmNonceSize);
  KX_TRY(random_bytes(nonce));
  KX_TRY(aes256gcm_seal(enc_key_, nonce, head_, plain, out.subspan(kAuditFrameCipher, p),
                        out.subspan(kAuditFrameCipher + p, kGcmTagSize)));
  AuditHead mac;
  KX_TRY(frame_mac(head_, sealed_part(frame), mac));
  std::memcpy(out.last(kAuditMacSize).data(), mac.data(), mac.size());
  store_le32(frame.data(), static_cast<uint32_t>(frame.size() - kAuditFrameLenSize));
  KX_TRY(write_at(file_, size_, frame));
  KX_TRY(flush_file(file_));
  size_ += frame.size();
  head_ = mac;
  ++count_;
  return ok();
}

Result<AuditLog::ChainWalk> AuditLog::walk_chain(uint64_t limit, const FrameCheck& check) const {
  ChainWalk walk;
  walk.chain = genesis_;
  FrameReader reader(file_, limit);
  AuditHead mac;
  while (walk.end + kAuditFrameLenSize <= limit) {
    KX_ASSIGN_OR_RETURN(uint32_t len, reader.read_frame_len(walk.end));
    if (len < kAuditMinFrameLen || len > kAuditMaxFrameLen || walk.end + kAuditFrameLenSize + len > limit)
      return walk;
    KX_ASSIGN_OR_RETURN(ByteView frame, reader.read(walk.end, kAuditFrameLenSize + len));
    KX_TRY(frame_mac(walk.chain, sealed_part(frame), mac));
    if (!ct_equal(mac, frame.last(kAuditMacSize))) return walk;
    if (check) {
      KX_ASSIGN_OR_RETURN(bool accepted, check(walk.chain, frame));
      if (!accepted) return walk;
    }
    walk.chain = mac;
    walk.end += frame.size();
    ++walk.frames;
  }
  walk.complete = true;
  return walk;
}

Result<std::string> AuditLog::keep_cut_bytes(uint64_t from, uint64_t to) const {
  std::string kept_path;
  File kept;
  for (uint64_t n = 1; !kept.is_open(); ++n) {
    kept_path = path_ + std::string(kAuditCutSuffix) + std::to_string(n);
    if (file_exists(kept_path)) continue;
    Result<File> created = open_file(kept_path, OpenMode::CreateNew);
    if (created.ok()) {
      kept = std::move(created).value();
    } else if (created.error().code != Status::Exists) {  // Exists: taken meanwhile, try the next
      return cut_error(created.error());
    }
  }
  auto copy = [&]() -> Result<void> {
    constexpr uint64_t kStep = 1 << 20;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(to - from, kStep)));
    for (uint64_t at = from; at < to; at += kStep) {
      MutableBytes piece(buffer.data(), static_cast<size_t>(std::min(to - at, kStep)));
      KX_TRY(read_at(file_, at, piece));
      KX_TRY(write_at(kept, at - from, piece));
    }
    return flush_file(kept);
  };
  Result<void> copied = copy();
  if (!copied.ok()) {
    kept = File();
    (void)delete_file(kept_path);  // a partial copy; the bytes are all still in the log
    return cut_error(copied.error());
  }
  return kept_path;
}

Result<void> AuditLog::repair_tail() {
  KX_ASSIGN_OR_RETURN(uint64_t file_bytes, file_size(file_));
  // Only the MACs are checked here: a frame that verifies stays even if it would not decrypt.
  KX_ASSIGN_OR_RETURN(ChainWalk walk, walk_chain(file_bytes, nullptr));
  if (walk.end < file_bytes) {
    // The cut bytes may be the only trace of what happened to the log: they are kept first.
    KX_ASSIGN_OR_RETURN(cut_path_, keep_cut_bytes(walk.end, file_bytes));
    KX_TRY(set_file_size(file_, walk.end));
    KX_TRY(flush_file(file_));
    repaired_on_open_ = true;
  }
  head_ = walk.chain;
  size_ = walk.end;
  count_ = walk.frames;
  return ok();
}

Result<void> AuditLog::rotate() {
  const AuditHead old_head = head_;
  file_ = File();  // closed first: not every platform renames a file that is open
  const std::string rotated = path_ + std::string(kAuditRotatedSuffix);
  // No log file means an earlier rotation renamed it and then failed to create the new one: the
  // rotated file is then the only copy of those records and is neither deleted nor replaced.
  if (file_exists(path_)) {
    if (file_exists(rotated)) KX_TRY(delete_file(rotated));
    if (!rename_file_noreplace(path_, rotated).ok()) return Error{Status::Io, "audit rotate: rename failed"};
  }
  KX_ASSIGN_OR_RETURN(file_, open_file(path_, OpenMode::CreateNew));
  head_ = genesis_;
  size_ = 0;
  count_ = 0;
  AuditEntry link{unix_now(), static_cast<uint8_t>(AuditEvent::Rotated), {}, 0,
                  std::string(kAuditPrevHeadPrefix) + to_hex(old_head)};
  return write_frame(link);
}

Result<void> AuditLog::append(uint8_t event, const AuditContainerId& container, int32_t result,
                              const std::string& detail) {
  std::lock_guard lock(mutex_);
  if (size_ > max_bytes_) KX_TRY(rotate());
  return write_frame(AuditEntry{unix_now(), event, container, result, detail});
}

AuditHead AuditLog::head() const {
  std::lock_guard lock(mutex_);
  return head_;
}

bool AuditLog::verify_head(ByteView head) const {
  std::lock_guard lock(mutex_);
  return ct_equal(head, head_);
}

Result<bool> AuditLog::contains_head(ByteView head) const {
  std::lock_guard lock(mutex_);
  if (ct_equal(head, head_) || ct_equal(head, genesis_)) return true;
  // The stored MAC fields as they are: a saved head is found without re-verifying the chain.
  FrameReader reader(file_, size_);
  uint64_t off = 0;
  while (off + kAuditFrameLenSize <= size_) {
    KX_ASSIGN_OR_RETURN(uint32_t len, reader.read_frame_len(off));
    if (len < kAuditMacSize || off + kAuditFrameLenSize + len > size_) return false;
    KX_ASSIGN_OR_RETURN(ByteView stored, reader.read(off + kAuditFrameLenSize + len - kAuditMacSize, kAuditMacSize));
    if (ct_equal(head, stored)) return true;
    off += kAuditFrameLenSize + len;
  }
  return false;
}

Result<std::vector<AuditEntry>> AuditLog::read_all(bool* chain_ok) const {
  std::lock_guard lock(mutex_);
  std::vector<AuditEntry> entries;
  SecureBytes buffer(kAuditMaxFrameLen);  // one locked buffer for every decrypted record
  auto decode = [&](ByteView chain, ByteView frame) -> Result<bool> {
    const size_t p = frame.size() - kAuditFrameOverhead;
    MutableBytes plain(buffer.data(), p);
    if (!aes256gcm_open(enc_key_, frame.subspan(kAuditFrameNonce, kGcmNonceSize), chain,
                        frame.subspan(kAuditFrameCipher, p), frame.subspan(kAuditFrameCipher + p, kGcmTagSize), plain)
             .ok())
      return false;
    Result<AuditEntry> entry = parse_audit_record(plain);
    if (!entry.ok()) return false;
    entries.push_back(std::move(entry).value());
    return true;
  };
  KX_ASSIGN_OR_RETURN(ChainWalk walk, walk_chain(size_, decode));
  if (chain_ok != nullptr) *chain_ok = walk.complete && ct_equal(walk.chain, head_);
  return entries;
}

Result<std::string> AuditLog::export_json(uint64_t last_n, bool* chain_ok) const {
  KX_ASSIGN_OR_RETURN(std::vector<AuditEntry> entries, read_all(chain_ok));
  size_t first = last_n != 0 && last_n < entries.size() ? entries.size() - last_n : 0;
  return audit_entries_json(std::span<const AuditEntry>(entries).subspan(first));
}

}  // namespace kx
