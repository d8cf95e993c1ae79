/*
 * Builds the audit-log target's seeds, each a mode byte followed by a body. A real log is written
 * through AuditLog with the target's key and passed on in two modes. The same entries also go in
 * as length-prefixed plaintext records for the target to seal.
 */
#include <filesystem>

#include "audit/audit_log.h"
#include "audit_input.h"
#include "fuzz_support.h"
#include "seeds/seeds.h"
#include "util/coding.h"

namespace kx::fuzz {
namespace {

using namespace audit_input;
constexpr uint8_t kRaw = 0;

// These cover an id of bytes 1, 2, 3 and so on, an empty id, a non-zero result, and unknown event
// 99 with result -99. The details include quotes, a tab, a backslash, a control byte, non-ASCII
// UTF-8 and 300 bytes.
std::vector<AuditEntry> sample_entries() {
  AuditContainerId id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i + 1);
  return {
      {0, static_cast<uint8_t>(AuditEvent::ContainerCreated), id, 0, "file=" + audit_hash_name("/home/u/a.vault")},
      {0, static_cast<uint8_t>(AuditEvent::UnlockFailed), id, static_cast<int32_t>(Status::WrongPassword), ""},
      {0, static_cast<uint8_t>(AuditEvent::PolicyDenied), id, 0, "caller=\"cat\"\t\\ \x01 \xe6\x96\x87"},
      {0, static_cast<uint8_t>(AuditEvent::Custom), {}, 0, "locked reason=idle"},
      {0, 99, {}, -99, std::string(300, 'x')},
  };
}

Seed with_mode(std::string name, uint8_t mode, const std::vector<uint8_t>& body) {
  Seed seed{std::move(name), {mode}};
  seed.bytes.insert(seed.bytes.end(), body.begin(), body.end());
  return seed;
}

}  // namespace

Result<std::vector<Seed>> audit_log_seeds() {
  const std::string path = scratch_path("seed-audit.log");
  std::filesystem::remove(path);
  std::array<uint8_t, kAuditKeySize> key{};
  key.fill(kKeyByte);  // the target's key, so frames written here verify there
  {
    KX_ASSIGN_OR_RETURN(auto log, AuditLog::open(path, key, 8u << 20));
    for (const AuditEntry& e : sample_entries()) KX_TRY(log->append(e.event, e.container, e.result, e.detail));
  }
  const std::vector<uint8_t> written = read_file_bytes(path);

  // The same records as plaintexts for the target to seal, then one with a spoilt tag, one of a
  // version the reader refuses, and a stray tail.
  std::vector<uint8_t> records;
  auto add_record = [&records](ByteView plain, uint16_t flags) {
    uint8_t field[2];
    // Size and flags share one little-endian field. A 20-byte plaintext with flags 0 gives the
    // bytes 0x14 0x00.
    store_le16(field, static_cast<uint16_t>(plain.size() | flags));
    records.insert(records.end(), field, field + 2);
    records.insert(records.end(), plain.begin(), plain.end());
  };
  for (const AuditEntry& e : sample_entries()) {
    KX_ASSIGN_OR_RETURN(SecureBytes plain, serialize_audit_record(e));
    add_record(plain, 0);
  }
  KX_ASSIGN_OR_RETURN(SecureBytes last, serialize_audit_record(sample_entries().back()));
  add_record(last, kSpoilTag);
  // This is changed only after the spoilt-tag copy is appended, so that copy keeps its first byte.
  last[0] = 2;
  add_record(last, 0);
  records.insert(records.end(), {0xde, 0xad});

  return std::vector<Seed>{
      with_mode("written.log", kRaw, written),
      with_mode("rotating.log", kRotate, written),
      with_mode("forged.records", kForge, records),
  };
}

}  // namespace kx::fuzz
