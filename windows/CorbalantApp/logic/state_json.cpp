#include "state_json.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace CorbalantApp {

namespace {

using Json = nlohmann::ordered_json;

// A leading UTF-8 byte-order mark is dropped; no text left gives nothing, invalid text (bad UTF-8
// included) a discarded value.
std::optional<Json> Parse(const std::vector<uint8_t>& bytes) {
  size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  if (bytes.size() == skip) return std::nullopt;
  return Json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end(), nullptr, false);
}

// Names are paths and texts the user chose; bytes that are not UTF-8 are replaced rather than
// stopping the write.
std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A member of the expected type, or nothing.
template <typename T>
std::optional<T> Member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->template get<std::string>();
  } else {
    // A number, cut toward zero (2.9 reads as 2), then clamped to the given range.
    if (it->is_number_integer() || it->is_number_unsigned() || it->is_number_float())
      return std::trunc(it->template get<double>());
  }
  return std::nullopt;
}

template <typename T>
void Read(const Json& object, const char* key, T& field) {
  if (auto value = Member<T>(object, key)) field = *value;
}

}  // namespace

std::string SettingsToJson(const AppSettings& s) {
  Json j = Json::object();
  j["idleMinutes"] = s.idleMinutes;
  j["lockOnSleep"] = s.lockOnSleep;
  j["lockOnSessionLock"] = s.lockOnSessionLock;
  j["exportProtectionDefault"] = s.exportProtectionDefault;
  j["panicNoConfirm"] = s.panicNoConfirm;
  j["captureGuard"] = s.captureGuard;
  j["defaultDrive"] = s.defaultDrive;
  j["fileAssocAsked"] = s.fileAssocAsked;
  return Dump(j);
}

std::optional<AppSettings> SettingsFromJson(const std::vector<uint8_t>& bytes) {
  AppSettings s;
  const std::optional<Json> text = Parse(bytes);
  if (!text) return s;
  if (!text->is_object()) return std::nullopt;
  const Json& j = *text;
  // Bounded so that the idle threshold's seconds always fit; below 1 stays "off".
  if (auto minutes = Member<double>(j, "idleMinutes"))
    s.idleMinutes = static_cast<int32_t>(std::clamp(*minutes, 0.0, static_cast<double>(kIdleMinutesMax)));
  Read(j, "lockOnSleep", s.lockOnSleep);
  Read(j, "lockOnSessionLock", s.lockOnSessionLock);
  Read(j, "exportProtectionDefault", s.exportProtectionDefault);
  Read(j, "panicNoConfirm", s.panicNoConfirm);
  Read(j, "captureGuard", s.captureGuard);
  Read(j, "defaultDrive", s.defaultDrive);
  Read(j, "fileAssocAsked", s.fileAssocAsked);
  return s;
}

std::string VaultsToJson(const std::vector<VaultEntry>& vaults) {
  Json list = Json::array();
  for (const VaultEntry& e : vaults) {
    Json j = Json::object();
    j["id"] = e.id;
    j["name"] = e.name;
    j["path"] = e.path;
    if (e.hasDisguise) j["disguise"] = e.disguise;
    j["exportProtection"] = e.exportProtection;
    j["policy"] = e.policy;
    j["drive"] = e.drive;
    list.push_back(std::move(j));
  }
  return Dump(list);
}

std::optional<std::vector<VaultEntry>> VaultsFromJson(const std::vector<uint8_t>& bytes) {
  std::vector<VaultEntry> vaults;
  const std::optional<Json> list = Parse(bytes);
  if (!list) return vaults;
  if (!list->is_array()) return std::nullopt;
  for (const Json& j : *list) {
    if (!j.is_object()) continue;
    VaultEntry e;
    Read(j, "id", e.id);
    if (e.id.empty()) continue;
    Read(j, "name", e.name);
    Read(j, "path", e.path);
    // A profile number outside a byte names no profile: the member counts as absent.
    if (auto disguise = Member<double>(j, "disguise"); disguise && *disguise >= 0 && *disguise <= 255) {
      e.disguise = static_cast<uint8_t>(*disguise);
      e.hasDisguise = true;
    }
    Read(j, "exportProtection", e.exportProtection);
    Read(j, "policy", e.policy);
    Read(j, "drive", e.drive);
    vaults.push_back(std::move(e));
  }
  return vaults;
}

}  // namespace CorbalantApp
