/*
 * Turns an AuditStatus into the text the window shows: a notice at start, and one chain line each
 * for the settings dialog and the audit viewer. The two chain lines share ChainLine and differ
 * only in the four texts they pass it. AuditKeptFiles finds the numbered files named name, suffix
 * and "-N" in a folder, in order of N.
 */
#include "audit_status.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "readable_reason.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

// Whenever no log is kept, this line takes the place of the chain line: the off text, then the
// this-run text after a full-width comma.
std::string OffLine(const AuditStatus& status) {
  return std::string(status.off) + "，" + texts::kAuditOffThisRun;
}

// prefix and the names separated by "、", or empty when there are none.
std::string NamesText(const char* prefix, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? prefix : texts::kAuditCutSeparator) + name;
  return text;
}

// What one of the two lines says: of a log that checked out, of one that did not, and of one beside
// which opening kept a cut tail or a head the log did not hold.
struct ChainTexts {
  const char* ok;
  const char* broken;
  const char* cut;
  const char* mismatched;
};

// A missing log gives the off line as a warning, whatever chainOk says. Only an intact chain with
// both lists empty gives the ok text without a warning. For example, an intact chain with one file
// in cutFiles gives the cut text, then the cut-kept-in text and that file's name, as a warning.
AuditLine ChainLine(bool chainOk, const AuditStatus& status, const ChainTexts& says) {
  if (status.off) return {OffLine(status), true};
  const std::pair<const char*, std::string> kept[] = {
      {says.cut, NamesText(texts::kAuditCutKeptIn, status.cutFiles)},
      {says.mismatched, NamesText(texts::kAuditMismatchKeptIn, status.mismatchFiles)}};
  // A chain that did not check out says so first; one that did says what was once wrong with it.
  std::string text = chainOk ? "" : says.broken;
  for (const auto& [once, files] : kept) {
    if (files.empty()) continue;
    // The "once" text is added only for an intact chain. For a broken chain the broken text
    // already leads, and each list follows it after "；".
    text += (text.empty() ? "" : "；") + (chainOk ? std::string(once) + "；" : "") + files;
  }
  if (text.empty()) return {says.ok, false};
  return {text, true};
}

// N of a name prefix + N, or 0 for any other name.
unsigned KeptNumber(const std::string& name, std::string_view prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  unsigned n = 0;
  auto [end, error] = std::from_chars(first, last, n);
  // If nothing follows the prefix, from_chars fails before *first is read. A leading zero ("-01",
  // or "-0" itself) gives 0, as does a number too large for unsigned, so such names are never
  // counted as kept.
  return error == std::errc() && end == last && *first != '0' ? n : 0;
}

}  // namespace

// A missing log gives only its off line, with the reason made readable. Otherwise each finding
// adds its sentence after a space, in this fixed order, so several can show at once.
std::string AuditStartNotice(const AuditStatus& status) {
  if (status.off) {
    const std::string reason = status.offReason.empty() ? "" : "：" + ReadableReason(status.offReason);
    return status.off + reason + "。" + texts::kAuditOffThisRun + "。";
  }
  std::string text;
  const auto say = [&text](const std::string& part) {
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
  };
  if (!status.keptForEarlierKey.empty()) {
    // With no recorded cause, the key is called unusable.
    const std::string why = status.earlierKeyGone ? status.earlierKeyGone : texts::kAuditKeyUnusable;
    say(NamesText((why + texts::kAuditKeptForEarlierKey).c_str(), status.keptForEarlierKey) + "。");
  }
  if (!status.cutNow.empty()) say(texts::kAuditCutNow + status.cutNow);
  // goneLog only picks the wording; on its own, without emptiedLog, it says nothing.
  if (status.emptiedLog) say(status.goneLog ? texts::kAuditLogGone : texts::kAuditLogEmptied);
  if (!status.headProblem.empty())
    say(texts::kAuditHeadUnreadablePrefix + status.headProblem + texts::kAuditHeadUnreadableSuffix);
  if (status.damagedHeadSize)
    say(texts::kAuditHeadDamagedPrefix + std::to_string(*status.damagedHeadSize) + texts::kAuditHeadDamagedSuffix);
  if (status.headNotInLog) say(texts::kAuditHeadMismatch);
  if (!status.headKeptAs.empty()) say(texts::kAuditHeadKeptNow + status.headKeptAs + texts::kAuditHeadKeptNowEnd);
  if (!status.headNotKept.empty())
    say(texts::kAuditHeadNotKeptPrefix + status.headNotKept + texts::kAuditHeadNotKeptSuffix);
  return text;
}

AuditLine AuditSettingsLine(bool chainOk, const AuditStatus& status) {
  return ChainLine(chainOk, status,
                   {texts::kAuditChainOk, texts::kAuditChainBroken, texts::kAuditChainCut, texts::kAuditChainMismatched});
}

AuditLine AuditViewerLine(bool chainOk, const AuditStatus& status) {
  return ChainLine(chainOk, status,
                   {texts::kAuditDialogChainOk, texts::kAuditDialogChainBroken, texts::kAuditDialogChainCut,
                    texts::kAuditDialogChainMismatched});
}

// If the folder cannot be opened, or iteration fails, the loop stops and returns what was found so
// far. Sorting by the (number, name) pair puts "-2" before "-10", which a sort by name would
// reverse.
std::vector<std::string> AuditKeptFiles(const std::string& folder, std::string_view name, std::string_view suffix) {
  const std::string prefix = std::string(name) + std::string(suffix) + "-";
  std::vector<std::pair<unsigned, std::string>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (unsigned n = KeptNumber(file, prefix)) found.emplace_back(n, std::move(file));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [n, file] : found) names.push_back(std::move(file));
  return names;
}

}  // namespace CorbalantApp
