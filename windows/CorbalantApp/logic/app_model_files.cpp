// The list and settings files of the data folder, and the notices about them.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "app_model.h"
#include "browser/unicode_text.h"
#include "state_json.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

// The clauses of one notice, the first few of many, then how many there are.
std::string ClausesText(const UnusableContent& clauses) {
  // Joins at most kMostClausesSaid clauses with the separator, then appends the total count when
  // there were more; were the limit three, five clauses would give the first three and then 5.
  std::string text;
  for (size_t i = 0; i < clauses.size() && i < texts::kMostClausesSaid; ++i)
    text += (i == 0 ? "" : texts::kClauseSeparator) + clauses[i];
  if (clauses.size() > texts::kMostClausesSaid)
    text += texts::kMoreClausesPrefix + std::to_string(clauses.size()) + texts::kMoreClausesSuffix;
  return text;
}

}  // namespace

void AppModel::LoadSettings() {
  // Reset first, so a missing file, an unparsable one or the lack of a data folder all leave the
  // defaults.
  settings = {};
  if (dataDir.empty()) return;
  const bool cleaned = LoadStateFile(
      "settings.json",
      [this](const std::vector<uint8_t>& bytes) -> std::optional<UnusableContent> {
        UnusableContent unusable;
        std::optional<AppSettings> loaded = SettingsFromJson(bytes, &unusable);
        if (!loaded) return std::nullopt;
        // Settings change only once parsing succeeds; a nullopt return leaves the defaults from
        // above.
        settings = *loaded;
        return unusable;
      },
      texts::kSettingsDefaulted);
  // The unusable parts were copied aside, so the file is rewritten with only the content that
  // could be used.
  if (cleaned) SaveSettings();
}

bool AppModel::SaveSettings() {
  return SaveStateFile("settings.json", SettingsToJson(settings), texts::kSettingsSaveFailedPrefix,
                       texts::kSettingsSaveFailedSuffix);
}

bool AppModel::SaveVaults() {
  return SaveStateFile("vaults.json", VaultsToJson(vaults), texts::kVaultsSaveFailedPrefix,
                       texts::kVaultsSaveFailedSuffix);
}

bool AppModel::LoadStateFile(const char* name, const StateFileParser& parse, const char* consequence) {
  const std::string path = DataFile(name);
  FileRead read = ReadRegularFile(path);
  // A missing file is not worth a notice: the defaults simply stand.
  if (read.state == FileRead::State::Missing) return false;
  const std::optional<UnusableContent> unusable =
      read.state == FileRead::State::Read ? parse(read.bytes) : std::nullopt;
  if (unusable) {
    // Parsed with nothing unusable: nothing to say or keep.
    if (unusable->empty()) return false;
    // The file is in use, with what could be read: a copy keeps the rest.
    const MoveResult kept = KeepCopyAtFreeName(path, read.bytes, ".unreadable");
    std::string notice = name + (texts::kUnusableContent + ClausesText(*unusable));
    if (kept.newPath.empty()) {
      // Held names are refused by SaveStateFile for the rest of the run, so the original is never
      // overwritten.
      heldFiles_.insert(name);
      Notify(notice + texts::kOriginalNotKept + kept.problem + texts::kNotSetAsideEnd);
      return false;
    }
    Notify(notice + texts::kOriginalKeptAs + kept.newPath + texts::kSetAsideEnd);
    return true;
  }
  const std::string problem = read.state == FileRead::State::Read ? texts::kUnparsable : read.problem;
  const MoveResult aside = MoveToFreeName(path, ".unreadable");
  std::string notice = name + (texts::kCannotRead + problem);
  if (!aside.newPath.empty()) {
    notice += texts::kSetAsideAs + aside.newPath + texts::kSetAsideEnd;
  } else {
    heldFiles_.insert(name);
    notice += texts::kNotSetAside + aside.problem + texts::kNotSetAsideEnd;
  }
  Notify(notice + consequence);
  return false;
}

bool AppModel::SaveStateFile(const char* name, const std::string& text, const char* failedPrefix,
                             const char* failedSuffix) {
  // A held file fails like a write would, so the caller still gets a notice and false.
  const WriteResult written = heldFiles_.count(name) != 0 ? WriteResult{texts::kHeldUnreadFile} : WriteDataFile(name, text);
  if (!written) Notify(failedPrefix + written.problem + failedSuffix);
  return static_cast<bool>(written);
}

void AppModel::ReviewListedVaults(bool mustSave) {
  std::set<std::string> ids;
  bool renumbered = false;
  for (VaultEntry& entry : vaults) {
    // A name can be empty in a hand-written list; the path, or at least the id, still tells which.
    const std::string& shown = !entry.name.empty() ? entry.name : !entry.path.empty() ? entry.path : entry.id;
    const std::string said =
        texts::kListedEntryPrefix + ShortenedText(shown, texts::kLongestQuote) + texts::kListedEntryMiddle;
    // The first entry holding an id keeps it; each later duplicate gets a fresh GUID, which is
    // also recorded.
    if (!ids.insert(entry.id).second) {
      entry.id = NewGuidString();
      ids.insert(entry.id);
      renumbered = true;
      Notify(said + texts::kListedIdRepeated);
    }
    // lstat does not follow links, so a link whose target is gone still counts as present; only
    // ENOENT or ENOTDIR is reported as missing, and other errors pass silently here.
    struct stat st{};
    if (const std::string problem = ContainerPathProblem(entry.path); !problem.empty())
      Notify(said + problem + texts::kListedPathSuffix);
    else if (::lstat(entry.path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      Notify(said + texts::kListedContainerMissing + entry.path + texts::kListedContainerMissingEnd);
  }
  // A renumbered id must be saved, otherwise the duplicate would come back at the next start.
  if (renumbered || mustSave) SaveVaults();
}

void AppModel::Notify(std::string text) {
  notices.push_back(std::move(text));
  if (onNotice) onNotice();
}

std::string AppModel::TakeNotices() {
  std::string line;
  for (size_t i = 0; i < notices.size(); ++i) {
    // A failure repeated by several saves of one action is said once.
    if (std::find(notices.begin(), notices.begin() + static_cast<std::ptrdiff_t>(i), notices[i]) !=
        notices.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    if (!line.empty()) line += ' ';
    line += notices[i];
  }
  notices.clear();
  return line;
}

}  // namespace CorbalantApp
