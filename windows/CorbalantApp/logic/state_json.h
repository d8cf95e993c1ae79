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

// What a reader could not use in a file that parsed, each as a clause for the status line.
using UnusableContent = std::vector<std::string>;

std::string SettingsToJson(const AppSettings& settings);
// A "defaultDrive" that is no letter the mount-folder lists offer (text or not) keeps the default,
// and is said in unusable (optional); other members of another type keep their defaults unsaid.
std::optional<AppSettings> SettingsFromJson(const std::vector<uint8_t>& bytes, UnusableContent* unusable = nullptr);

std::string VaultsToJson(const std::vector<VaultEntry>& vaults);
// Everything of the list that cannot be used is said in unusable (optional): an element that is
// not an object or has no usable id is left out; in an entry kept, a member of another type (a
// disguise outside a byte, a drive that is no offered letter) takes its default. A name that is
// empty, no text or too long gives way to the container's file name (VaultNameFromPath), so that
// no entry goes nameless; only an empty one is not said, as the list of an earlier version may
// hold it.
std::optional<std::vector<VaultEntry>> VaultsFromJson(const std::vector<uint8_t>& bytes,
                                                      UnusableContent* unusable = nullptr);

}  // namespace CorbalantApp
