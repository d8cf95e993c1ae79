// The kx_audit_* exports: argument checks and copies around kx::AuditLog, nothing more.
#include <cstring>
#include <string_view>

#include "audit/audit_handle.h"
#include "audit/default_audit.h"
#include "frame/frame.h"
#include "util/hex.h"

namespace {

// The limit used when kx_audit_open gets a max_bytes of 0: 8 << 20 = 8388608 bytes, beyond which
// an append rotates the file first.
constexpr uint64_t kDefaultAuditMaxBytes = 8ull << 20;
constexpr int kInvalidArg = static_cast<int>(kx::Status::InvalidArg);

// A null handle and a handle without a log both give null, so each export checks one pointer.
kx::AuditLog* log_of(kx_audit* audit) { return audit != nullptr ? audit->log.get() : nullptr; }

// Gives the caller a copy of text, released with kx_free.
int hand_out(const std::string& text, char** out) {
  *out = kx::dup_string(text);
  // *out stays null here, so the caller has nothing to free.
  if (*out == nullptr) return kx::fail_with(static_cast<int>(kx::Status::OutOfMemory), "out of memory");
  kx::clear_last_error();
  return 0;
}

}  // namespace

extern "C" {

KX_API int kx_audit_open(const char* path, const uint8_t* key, size_t key_len, uint64_t max_bytes, kx_audit** out) {
  return kx::guarded([&] {
    // out is checked before anything is written to it; after this check *out is cleared, so a
    // failed open leaves the caller holding null.
    if (path == nullptr || key == nullptr || out == nullptr) return kx::fail_with(kInvalidArg, "null argument");
    *out = nullptr;
    auto log = kx::AuditLog::open(path, kx::ByteView(key, key_len), max_bytes == 0 ? kDefaultAuditMaxBytes : max_bytes);
    if (!log.ok()) return kx::report_error(log.error());
    *out = new kx_audit{std::move(log).value()};
    kx::clear_last_error();
    return 0;
  });
}

KX_API void kx_audit_close(kx_audit* audit) {
  kx::guarded_void([&] {
    if (audit == nullptr) return;
    // The handle stops being the default before it is deleted.
    kx::forget_default_audit(audit);
    delete audit;
  });
}

KX_API int kx_audit_append(kx_audit* audit, int event, const char* container_hex, int result, const char* detail) {
  return kx::guarded([&] {
    kx::AuditLog* log = log_of(audit);
    if (log == nullptr) return kx::fail_with(kInvalidArg, "null audit");
    // Stays all zero when container_hex is null, which marks a record that concerns no container.
    kx::AuditContainerId container{};
    if (container_hex != nullptr) {
      // Reads no further than one character past a valid id.
      std::string_view hex(container_hex, strnlen(container_hex, container.size() * 2 + 1));
      // With the strnlen bound of 33, a 32-character id measures 32 and passes, while a longer one
      // measures 33 and a shorter one less, and both fail.
      if (hex.size() != container.size() * 2)
        return kx::fail_with(kInvalidArg, "container uuid must be 32 hex chars");
      if (!kx::parse_hex(hex, container)) return kx::fail_with(kInvalidArg, "bad uuid hex");
    }
    return kx::report_status(
        log->append(static_cast<uint8_t>(event), container, result, detail != nullptr ? detail : ""));
  });
}

KX_API int kx_audit_head(kx_audit* audit, uint8_t out[32]) {
  return kx::guarded([&] {
    kx::AuditLog* log = log_of(audit);
    if (log == nullptr || out == nullptr) return kx::fail_with(kInvalidArg, "null argument");
    kx::AuditHead head = log->head();
    // The whole 32-byte chain value is copied, with no terminator.
    std::memcpy(out, head.data(), head.size());
    kx::clear_last_error();
    return 0;
  });
}

KX_API int kx_audit_verify_head(kx_audit* audit, const uint8_t head[32]) {
  return kx::guarded_query(0, [&] {
    kx::AuditLog* log = log_of(audit);
    // A null log or head answers 0, the same as a head that does not match.
    return log != nullptr && head != nullptr && log->verify_head(kx::ByteView(head, 32)) ? 1 : 0;
  });
}

KX_API int kx_audit_contains_head(kx_audit* audit, const uint8_t head[32]) {
  return kx::guarded_query(0, [&] {
    kx::AuditLog* log = log_of(audit);
    if (log == nullptr || head == nullptr) return 0;
    // A read error during the search also answers 0.
    kx::Result<bool> found = log->contains_head(kx::ByteView(head, 32));
    return found.ok() && found.value() ? 1 : 0;
  });
}

KX_API uint64_t kx_audit_entries(kx_audit* audit) {
  // This runs outside guarded; count() reads an atomic without the log's mutex.
  kx::AuditLog* log = log_of(audit);
  return log != nullptr ? log->count() : 0;
}

KX_API int kx_audit_repaired_on_open(kx_audit* audit) {
  kx::AuditLog* log = log_of(audit);
  return log != nullptr && log->repaired_on_open() ? 1 : 0;
}

KX_API int kx_audit_cut_path(kx_audit* audit, char** path) {
  return kx::guarded([&] {
    kx::AuditLog* log = log_of(audit);
    if (log == nullptr || path == nullptr) return kx::fail_with(kInvalidArg, "null argument");
    // When opening cut nothing, the copy handed out is an empty string.
    return hand_out(log->cut_path(), path);
  });
}

KX_API int kx_audit_set_default(kx_audit* audit) {
  kx::set_default_audit(audit);
  return 0;
}

KX_API int kx_audit_export_json(kx_audit* audit, size_t last_n, char** json, bool* chain_ok) {
  return kx::guarded([&] {
    kx::AuditLog* log = log_of(audit);
    if (log == nullptr || json == nullptr) return kx::fail_with(kInvalidArg, "null argument");
    *json = nullptr;
    bool chain = false;
    kx::Result<std::string> text = log->export_json(last_n, &chain);
    if (!text.ok()) return kx::report_error(text.error());
    const int status = hand_out(text.value(), json);
    // chain_ok is written only when the copy succeeded and the caller passed a place for it; a
    // last_n of 0 exports every entry.
    if (status == 0 && chain_ok != nullptr) *chain_ok = chain;
    return status;
  });
}

KX_API int kx_audit_hash_name(const char* name, char out[17]) {
  return kx::guarded([&] {
    if (name == nullptr || out == nullptr) return kx::fail_with(kInvalidArg, "null argument");
    std::string hash = kx::audit_hash_name(name);
    // The hash is copied together with its terminating null byte.
    std::memcpy(out, hash.c_str(), hash.size() + 1);
    return 0;
  });
}

}  // extern "C"
