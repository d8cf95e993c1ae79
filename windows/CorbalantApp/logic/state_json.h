// "settings.json" and "vaults.json": members written in a fixed order, read by name. A missing
// member, or one of another type, takes its default; empty text (or a byte-order mark alone) gives
// all defaults or an empty list. Text that is not the expected JSON gives nothing: it holds what
// the user had, and must not be taken for an empty file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_settings.h"
#include "vault_entry.h"

namespace CorbalantApp {

std::string SettingsToJson(const AppSettings& settings);
std::optional<AppSettings> SettingsFromJson(const std::vector<uint8_t>& bytes);

std::string VaultsToJson(const std::vector<VaultEntry>& vaults);
// Entries without an id are dropped.
std::optional<std::vector<VaultEntry>> VaultsFromJson(const std::vector<uint8_t>& bytes);

}  // namespace CorbalantApp
