#include "state_json.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "browser/unicode_text.h"
#include "drive_letters.h"
#include "state_files.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

using Json = nlohmann::ordered_json;

// The program's files nest two deep; far deeper nesting is none of its files, and would take the
// stack of any code that walks the value. Counted in arrays and objects alike, the outermost one
// being the first level.
constexpr int kDeepestNesting = 32;

// A leading UTF-8 byte-order mark is dropped; no text left gives nothing, invalid text (bad UTF-8
// included) or text nested deeper than kDeepestNesting a discarded value. The parser itself keeps
// its nesting on the heap, and a value past the bound is dropped unbuilt, so any file is read in
// bounded stack and in time linear in its size.
std::optional<Json> Parse(const std::vector<uint8_t>& bytes) {
  size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  if (bytes.size() == skip) return std::nullopt;
  bool tooDeep = false;
  // An array or object begins at the depth of the ones around it: the outermost at 0.
  const Json::parser_callback_t keepShallow = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start;
    tooDeep = tooDeep || (opens && depth >= kDeepestNesting);
    return !tooDeep;
  };
  Json value = Json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end(), keepShallow, false);
  if (tooDeep) return Json(Json::value_t::discarded);
  return value;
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

// Reads a member that may be absent; one that is present but unusable (of another type, or refused
// by usable) is named in ignored.
template <typename T>
void ReadNoting(const Json& object, const char* key, T& field, std::vector<std::string>& ignored,
                bool (*usable)(const T&) = nullptr) {
  if (!object.contains(key)) return;
  if (auto value = Member<T>(object, key); value && (usable == nullptr || usable(*value)))
    field = *value;
  else
    ignored.push_back(key);
}

bool IsUsableName(const std::string& name) { return CharacterCount(name) <= kLongestVaultName; }

// A value as the file spells it, cut short for the status line. Its nesting is bounded by Parse.
std::string Excerpt(const Json& value) { return ShortenedText(Dump(value), texts::kLongestQuote); }

// Reads a mount point member: a letter the mount-folder lists offer replaces drive. Anything else,
// text or not (a path, "C:", a number, an object), leaves drive as it is and is said with owner,
// the value as the file gives it and the letter used instead.
void ReadDrive(const Json& object, const char* key, const std::string& owner, std::string& drive,
               UnusableContent* unusable) {
  auto it = object.find(key);
  if (it == object.end()) return;
  const std::string value = it->is_string() ? LetterAsOffered(it->get<std::string>()) : Dump(*it);
  if (IsOfferableDrive(value))
    drive = value;
  else if (unusable)
    unusable->push_back(owner + texts::kDriveNotOfferedPrefix + ShortenedText(value, texts::kLongestQuote) +
                        texts::kDriveNotOfferedMiddle + drive);
}

std::string ListItem(size_t index) {
  return texts::kListItemPrefix + std::to_string(index + 1) + texts::kListItemSuffix;
}

// "第 N 项「Work」": an element by its number, and by its name or path when it has one.
std::string EntryItem(size_t index, const Json& object) {
  std::string shown;
  for (const char* key : {"name", "path"})
    if (auto text = Member<std::string>(object, key); text && !text->empty() && shown.empty()) shown = *text;
  return ListItem(index) + (shown.empty() ? "" : "「" + ShortenedText(shown, texts::kLongestQuote) + "」");
}

// One entry of the list; nullopt when the element is no usable entry, with the clause said.
std::optional<VaultEntry> EntryFromJson(const Json& j, size_t index, UnusableContent& unusable) {
  if (!j.is_object()) {
    unusable.push_back(ListItem(index) + "（" + Excerpt(j) + "）" + texts::kNotAnEntry);
    return std::nullopt;
  }
  VaultEntry e;
  Read(j, "id", e.id);
  if (e.id.empty() || e.id.size() > kLongestVaultId) {
    unusable.push_back(EntryItem(index, j) + texts::kNoUsableId);
    return std::nullopt;
  }
  std::vector<std::string> ignored;
  ReadNoting(j, "path", e.path, ignored);
  ReadNoting(j, "name", e.name, ignored, &IsUsableName);
  // An entry that names itself nothing is listed, and labels its mount, under its file's name.
  if (e.name.empty()) e.name = VaultNameFromPath(e.path);
  if (j.contains("disguise")) {
    // A profile number outside a byte names no profile: the member counts as absent.
    if (auto disguise = Member<double>(j, "disguise"); disguise && *disguise >= 0 && *disguise <= 255) {
      e.disguise = static_cast<uint8_t>(*disguise);
      e.hasDisguise = true;
    } else {
      ignored.push_back("disguise");
    }
  }
  ReadNoting(j, "exportProtection", e.exportProtection, ignored);
  ReadNoting(j, "policy", e.policy, ignored);
  ReadDrive(j, "drive", EntryItem(index, j), e.drive, &unusable);
  if (!ignored.empty()) {
    std::string keys;
    for (const std::string& key : ignored) keys += (keys.empty() ? "" : "、") + key;
    unusable.push_back(EntryItem(index, j) + texts::kValuesIgnoredPrefix + keys + texts::kValuesIgnoredSuffix);
  }
  return e;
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

std::optional<AppSettings> SettingsFromJson(const std::vector<uint8_t>& bytes, UnusableContent* unusable) {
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
  ReadDrive(j, "defaultDrive", texts::kDefaultDriveOwner, s.defaultDrive, unusable);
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

std::optional<std::vector<VaultEntry>> VaultsFromJson(const std::vector<uint8_t>& bytes, UnusableContent* unusable) {
  std::vector<VaultEntry> vaults;
  const std::optional<Json> list = Parse(bytes);
  if (!list) return vaults;
  if (!list->is_array()) return std::nullopt;
  UnusableContent said;
  for (size_t i = 0; i < list->size(); ++i)
    if (std::optional<VaultEntry> entry = EntryFromJson((*list)[i], i, said)) vaults.push_back(std::move(*entry));
  if (unusable) *unusable = std::move(said);
  return vaults;
}

}  // namespace CorbalantApp
