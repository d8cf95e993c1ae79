/*
 * Builds the audit view's JSON by hand: each entry becomes one object whose text fields are
 * escaped and whose container id is hex, joined by commas into a single array.
 */
#include "audit/audit_json.h"

#include <cstdio>

#include "crypto/primitives.h"

namespace kx {

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string audit_entries_json(std::span<const AuditEntry> entries) {
  std::string out = "[";
  for (const AuditEntry& e : entries) {
    // A comma goes before every object but the first, since out holds only "[" until then.
    if (out.size() > 1) out += ',';
    out += "{\"ts\":" + std::to_string(e.ts);
    out += ",\"event\":\"" + std::string(audit_event_name(e.event));
    out += "\",\"container\":\"" + to_hex(e.container);
    out += "\",\"result\":" + std::to_string(e.result);
    out += ",\"detail\":\"" + json_escape(e.detail) + "\"}";
  }
  out += ']';
  return out;
}

}  // namespace kx
