// The audit log files of the data folder that a new key could not read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CorbalantApp {

// Moves "audit.log", "audit.log.1" and "audit.head" of dataDir aside, to their names followed by
// ".earlier-key-N" (N the first number free for them and for "audit.key"), so that a log opened
// with a new key starts empty instead of cutting away the records it cannot authenticate. The key
// blob that could not be used (when given) is kept as "audit.key" with the same suffix: should the
// user's protection come back, it still reads the old log. Nothing happens when neither log file
// exists. false when a file could not be kept: the log must not be opened then.
bool SetAsideAuditHistory(const std::string& dataDir, const std::vector<uint8_t>& replacedKeyBlob);

}  // namespace CorbalantApp
