// The one-time offer to open ".vault" files with this program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "logic/dialogs.h"

namespace CorbalantApp {

// The offer is made only when it was never made before and the program does not run from the
// temporary folder (a throw-away copy should not claim the file type).
bool ShouldOfferFileAssociation(std::string_view programPath, std::string_view tempDir, bool fileAssocAsked);

// Marks the offer as made and saves that before asking, so it is made at most once whatever the
// answer. On yes, registers the association; registerAssociation returns an error text, empty on
// success. Returns the status line to show, nothing when the user declined.
std::optional<std::string> OfferFileAssociation(const std::function<void()>& markAskedAndSave, Dialogs& dialogs,
                                                const std::function<std::string()>& registerAssociation);

}  // namespace CorbalantApp
