// The audit viewer's rows: the newest records of the application's audit log, newest first, and
// the state of the log's hash chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CorbalantApp {

class AppModel;

inline constexpr size_t kAuditRowsMax = 500;

struct AuditRow {
  std::string time;       // local time, "%Y-%m-%d %H:%M:%S"
  std::string event;      // the event's name, "?" when missing
  std::string container;  // the first 8 characters of the container id
  std::string detail;
  bool operator==(const AuditRow&) const = default;
};

// Local time of a Unix time given in seconds, any fraction dropped.
std::string AuditTimeText(double unixSeconds);

// One row per record of the core's JSON export (oldest first), newest first. Text that is not a
// JSON array gives no rows; an element that is not an object is skipped, and a missing or
// mistyped member takes its default.
std::vector<AuditRow> AuditRowsFromJson(const std::string& json);

// Exports the newest kAuditRowsMax records of the model's log. A broken chain clears the model's
// auditChainOk; nothing ever sets it again. No log or a failed export gives no rows and leaves the
// flag alone.
std::vector<AuditRow> LoadAuditRows(AppModel& model);

}  // namespace CorbalantApp
