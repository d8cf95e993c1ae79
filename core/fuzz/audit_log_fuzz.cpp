// Audit logs from disk, damaged or forged by someone who knows the key: opening never fails on the
// bytes and only cuts the file back to the frames whose chain verifies, keeping what it cut beside
// it; the JSON export is strict JSON that says exactly what the records say; appending continues a
// whole chain.
//
// Input (audit_input.h): one mode byte, then the body. Without kForge the body is the log file as it
// stands. With kForge it is a list of records (a 16-bit little-endian length, then the plaintext)
// that the target seals into frames of a valid chain, so record parsing and the export see any
// plaintext; bytes after the last whole record are appended raw.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audit/audit_json.h"
#include "audit/audit_log.h"
#include "audit_input.h"
#include "audit_json_reader.h"
#include "crypto/primitives.h"
#include "fuzz_support.h"
#include "util/coding.h"

namespace {

using namespace kx;
using kx::fuzz::text_bytes;
using kx::fuzz::value_of;
using namespace kx::fuzz::audit_input;

const std::array<uint8_t, kAuditKeySize> kAuditKey = [] {
  std::array<uint8_t, kAuditKeySize> key{};
  key.fill(kKeyByte);
  return key;
}();

// Frames as the log's writer seals them (with counting nonces), chained from the genesis value.
class Forger {
 public:
  Forger()
      : enc_(value_of(hkdf_sha256(kAuditKey, {}, text_bytes(kAuditEncLabel), kAesKeySize))),
        mac_(value_of(hkdf_sha256(kAuditKey, {}, text_bytes(kAuditMacLabel), kSha256Size))) {
    FUZZ_CHECK(hmac_sha256(mac_, text_bytes(kAuditGenesisLabel), chain_).ok());
  }

  void append_frame(ByteView plain, bool spoil_tag, std::vector<uint8_t>& file) {
    std::vector<uint8_t> frame(plain.size() + kAuditFrameOverhead);
    MutableBytes out(frame);
    store_le32(frame.data(), static_cast<uint32_t>(frame.size() - kAuditFrameLenSize));
    store_le64(frame.data() + kAuditFrameNonce, ++frames_);
    FUZZ_CHECK(aes256gcm_seal(enc_, out.subspan(kAuditFrameNonce, kGcmNonceSize), chain_, plain,
                              out.subspan(kAuditFrameCipher, plain.size()),
                              out.subspan(kAuditFrameCipher + plain.size(), kGcmTagSize))
                   .ok());
    if (spoil_tag) frame[kAuditFrameCipher + plain.size()] ^= 1;
    ByteView sealed = ByteView(frame).subspan(kAuditFrameNonce, frame.size() - kAuditFrameNonce - kAuditMacSize);
    std::vector<uint8_t> mac_input(chain_.begin(), chain_.end());
    mac_input.insert(mac_input.end(), sealed.begin(), sealed.end());
    FUZZ_CHECK(hmac_sha256(mac_, mac_input, chain_).ok());
    std::copy(chain_.begin(), chain_.end(), frame.end() - kAuditMacSize);
    file.insert(file.end(), frame.begin(), frame.end());
  }

 private:
  SecureBytes enc_, mac_;
  AuditHead chain_{};
  uint64_t frames_ = 0;
};

std::vector<uint8_t> forge_log(ByteView body) {
  Forger forger;
  std::vector<uint8_t> file;
  size_t pos = 0;
  while (pos + 2 <= body.size()) {
    uint16_t field = load_le16(body.data() + pos);
    size_t n = field & ~kSpoilTag;
    if (pos + 2 + n > body.size()) break;
    forger.append_frame(body.subspan(pos + 2, n), (field & kSpoilTag) != 0, file);
    pos += 2 + n;
  }
  file.insert(file.end(), body.begin() + pos, body.end());
  return file;
}

void check_export_matches(const std::string& json, const std::vector<AuditEntry>& entries) {
  auto exported = fuzz::read_audit_export(json);
  FUZZ_CHECK(exported.has_value());
  FUZZ_CHECK(exported->size() == entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const AuditEntry& e = entries[i];
    const fuzz::ExportedEntry& x = (*exported)[i];
    FUZZ_CHECK(x.ts == e.ts && x.result == e.result && x.detail == e.detail);
    FUZZ_CHECK(x.event == audit_event_name(e.event) && x.container == to_hex(e.container));
  }
}

// Opening keeps a prefix of the file, whole, says so when it cut anything, and keeps what it cut,
// whole, in a file beside the log.
void check_cut_to_prefix(const AuditLog& log, const std::string& path, const std::vector<uint8_t>& before) {
  std::vector<uint8_t> after = fuzz::read_file_bytes(path);
  FUZZ_CHECK(after.size() <= before.size());
  FUZZ_CHECK(std::equal(after.begin(), after.end(), before.begin()));
  FUZZ_CHECK(log.repaired_on_open() == (after.size() < before.size()));
  if (!log.repaired_on_open()) {
    FUZZ_CHECK(log.cut_path().empty());
    return;
  }
  FUZZ_CHECK(log.cut_path() == path + std::string(kAuditCutSuffix) + "1");
  std::vector<uint8_t> cut = fuzz::read_file_bytes(log.cut_path());
  FUZZ_CHECK(after.size() + cut.size() == before.size());
  FUZZ_CHECK(std::equal(cut.begin(), cut.end(), before.begin() + static_cast<std::ptrdiff_t>(after.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ByteView body(data + 1, size - 1);
  const std::vector<uint8_t> file = mode & kForge ? forge_log(body) : std::vector<uint8_t>(body.begin(), body.end());

  static const std::string path = fuzz::scratch_path("audit.log");
  std::filesystem::remove(path + std::string(kAuditRotatedSuffix));
  std::filesystem::remove(path + std::string(kAuditCutSuffix) + "1");
  fuzz::write_whole_file(path, file);
  const uint64_t max_bytes = mode & kRotate ? 1 : 8u << 20;

  auto opened = AuditLog::open(path, kAuditKey, max_bytes);
  FUZZ_CHECK(opened.ok());
  std::unique_ptr<AuditLog> log = std::move(opened).value();
  check_cut_to_prefix(*log, path, file);

  bool chain_ok = false;
  std::vector<AuditEntry> entries = value_of(log->read_all(&chain_ok));
  FUZZ_CHECK(entries.size() <= log->count());
  if (chain_ok) FUZZ_CHECK(entries.size() == log->count());
  bool export_chain_ok = !chain_ok;
  check_export_matches(value_of(log->export_json(0, &export_chain_ok)), entries);
  FUZZ_CHECK(export_chain_ok == chain_ok);
  std::vector<AuditEntry> newest(entries.end() - std::min<size_t>(entries.size(), 1), entries.end());
  check_export_matches(value_of(log->export_json(1)), newest);

  const AuditHead head = log->head();
  FUZZ_CHECK(value_of(log->contains_head(head)) && value_of(log->contains_head(log->genesis())));

  // What the first open kept, the second keeps whole.
  const uint64_t count = log->count();
  log.reset();
  log = value_of(AuditLog::open(path, kAuditKey, max_bytes));
  FUZZ_CHECK(!log->repaired_on_open() && log->head() == head && log->count() == count);

  FUZZ_CHECK(log->append(static_cast<uint8_t>(AuditEvent::Custom), {}, -5, "after \"fuzz\"\x01").ok());
  bool appended_chain_ok = false;
  std::vector<AuditEntry> after = value_of(log->read_all(&appended_chain_ok));
  // A rotation starts a new chain, whose first record names the old head.
  const bool rotated = (mode & kRotate) && count > 0;
  if (rotated) {
    FUZZ_CHECK(after.size() == 2 && after.front().event == static_cast<uint8_t>(AuditEvent::Rotated));
    FUZZ_CHECK(after.front().detail == std::string(kAuditPrevHeadPrefix) + to_hex(head));
  }
  if (chain_ok || rotated) {
    FUZZ_CHECK(appended_chain_ok && !after.empty() && after.back().detail == "after \"fuzz\"\x01");
  }
  return 0;
}
