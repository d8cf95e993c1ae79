// Reads the audit export back, independently of the code that writes it: strict JSON of the one
// shape the export has, with every escape the export may use decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::fuzz {

struct ExportedEntry {
  int64_t ts = 0;
  std::string event;
  std::string container;
  int64_t result = 0;
  std::string detail;
};

// Nothing when the text is not an array of {"ts","event","container","result","detail"} objects
// without white space, or when a string holds a raw control byte or an escape JSON does not have.
std::optional<std::vector<ExportedEntry>> read_audit_export(std::string_view json);

}  // namespace kx::fuzz
