// What the program knows of its audit log for this run beyond the open handle, and how the window
// says it: why there is no log, and what opening cut off the log and kept beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CorbalantApp {

struct AuditStatus {
  // Why nothing is audited this run: one of the texts::kAuditOff* texts; null while a log is kept.
  const char* off = nullptr;
  std::string offReason;  // the failure behind `off` in the words of whoever reported it; may be empty
  // Where this run's open kept the damaged tail it cut off the log; empty when it cut nothing.
  std::string cutNow;
  // The names of every such file beside the log, this run's and earlier ones, in number order.
  std::vector<std::string> cutFiles;
  // The files kept aside this run because the stored key no longer opened ("audit.log.earlier-key-1",
  // ...); empty when the key was fine.
  std::vector<std::string> keptForEarlierKey;
  const char* earlierKeyGone = nullptr;  // why that key gave way: one of texts::kAuditKey*
  // Why "audit.head" could not be read (a link, a folder); empty when it was, or was not there.
  std::string headProblem;
  // The size of an "audit.head" that was read but is no chain head (any size but 32); nullopt
  // when it was one, or was not there.
  std::optional<size_t> damagedHeadSize;
  // A saved head that the log does not hold, where nothing was cut and the log was not emptied.
  bool headNotInLog = false;
  // Where this run kept such a head (or one that spoke of records an emptied log no longer has):
  // "audit.head.mismatch-N" in full; empty when it kept none.
  std::string headKeptAs;
  // Why such a head could not be moved aside: it stays as "audit.head" and is not written over.
  std::string headNotKept;
  // The names of every head kept so beside the log, this run's and earlier ones, in number order.
  std::vector<std::string> mismatchFiles;
  // The saved head speaks of records, and the log holds none, with nothing cut: it was emptied, or
  // was not there at all (goneLog) and opening began a new one.
  bool emptiedLog = false;
  bool goneLog = false;
};

struct AuditLine {
  std::string text;
  bool warning = false;  // the user should look into it
};

// The status line at start: why nothing is audited; otherwise the history kept aside for a key that
// no longer opened, where a cut tail is kept, an emptied log, a head that could not be read or that
// the log does not hold, and where that head is kept. Empty when all is well.
std::string AuditStartNotice(const AuditStatus& status);
// The audit line of the settings dialog and of the audit viewer. With no log they say so; while
// cut tails or heads the log did not hold are kept beside the log they never call it intact.
AuditLine AuditSettingsLine(bool chainOk, const AuditStatus& status);
AuditLine AuditViewerLine(bool chainOk, const AuditStatus& status);

// Where a file kept beside the log goes: its name, the suffix, "-" and the first free number from
// 1, as the core keeps a cut tail and MoveToFreeName keeps a file.
inline constexpr char kAuditCutSuffix[] = ".cut";
inline constexpr char kAuditMismatchSuffix[] = ".mismatch";
// The files of the folder kept so for name ("audit.log.cut-N" for name "audit.log" and suffix
// kAuditCutSuffix), ordered by N.
std::vector<std::string> AuditKeptFiles(const std::string& folder, std::string_view name, std::string_view suffix);

}  // namespace CorbalantApp
