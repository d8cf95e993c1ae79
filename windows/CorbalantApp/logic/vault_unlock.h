// Opening a listed container with a password or its recovery phrase, and starting its session
// (which mounts it when the host can).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/app_model.h"

namespace CorbalantApp {

// Core statuses: 0, -3 wrong (also a panic password), -4 locked out, -16 no such entry, others with
// model.lastError saying why. The password bytes are wiped, whatever happens.
int UnlockWithPassword(AppModel& model, const std::string& id, std::vector<uint8_t>& password);
// The phrase is wiped, whatever happens.
int UnlockWithRecoveryPhrase(AppModel& model, const std::string& id, std::string& phrase);

}  // namespace CorbalantApp
