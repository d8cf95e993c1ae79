// "settings.json" and "vaults.json": members written in a fixed order, read by name. A reader never
// fails: a missing member, or one of another type, takes its default; text that is not the
// expected JSON gives all defaults or an empty list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app_settings.h"
#include "vault_entry.h"

namespace CorbalantApp {

std::string SettingsToJson(const AppSettings& settings);
AppSettings SettingsFromJson(const std::vector<uint8_t>& bytes);

std::string VaultsToJson(const std::vector<VaultEntry>& vaults);
// Entries without an id are dropped.
std::vector<VaultEntry> VaultsFromJson(const std::vector<uint8_t>& bytes);

}  // namespace CorbalantApp
