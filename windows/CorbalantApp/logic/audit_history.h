// The audit log files of the data folder that a new key could not read.
#pragma once

#include <string>

namespace CorbalantApp {

// Moves "audit.log", "audit.log.1" and "audit.head" of dataDir aside, to their names followed by
// ".earlier-key-N" (N the first number free for all three), so that a log opened with a new key
// starts empty instead of cutting away the records it cannot authenticate. Nothing happens when
// neither log file exists. false when a file could not be moved: the log must not be opened then.
bool SetAsideAuditHistory(const std::string& dataDir);

}  // namespace CorbalantApp
