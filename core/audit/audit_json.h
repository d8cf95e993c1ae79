// The JSON text of the audit view: one array, oldest entry first, no white space.
#pragma once

#include <span>
#include <string>

#include "audit/audit_record.h"

namespace kx {

// Control bytes, the quote and the backslash escaped; every other byte, UTF-8 included, unchanged.
std::string json_escape(const std::string& text);

// Each entry as {"ts":..,"event":..,"container":..,"result":..,"detail":..}.
std::string audit_entries_json(std::span<const AuditEntry> entries);

}  // namespace kx
