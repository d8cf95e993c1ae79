#include "audit_status.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "readable_reason.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

constexpr std::string_view kCutPrefix = "audit.log.cut-";

std::string OffLine(const AuditStatus& status) {
  return std::string(status.off) + "，" + texts::kAuditOffThisRun;
}

// prefix and the names separated by "、", or empty when there are none.
std::string NamesText(const char* prefix, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? prefix : texts::kAuditCutSeparator) + name;
  return text;
}

// "截下的内容保存在 a、b", or empty when no cut tail is kept.
std::string CutFilesText(const AuditStatus& status) { return NamesText(texts::kAuditCutKeptIn, status.cutFiles); }

AuditLine ChainLine(bool chainOk, const AuditStatus& status, const char* ok, const char* broken, const char* cut) {
  if (status.off) return {OffLine(status), true};
  const std::string cutFiles = CutFilesText(status);
  if (cutFiles.empty()) return {chainOk ? ok : broken, !chainOk};
  return {std::string(chainOk ? cut : broken) + "；" + cutFiles, true};
}

// N of a name "audit.log.cut-N", or 0 for any other name.
unsigned CutNumber(const std::string& name) {
  if (name.compare(0, kCutPrefix.size(), kCutPrefix) != 0) return 0;
  const char* first = name.data() + kCutPrefix.size();
  const char* last = name.data() + name.size();
  unsigned n = 0;
  auto [end, error] = std::from_chars(first, last, n);
  return error == std::errc() && end == last && *first != '0' ? n : 0;
}

}  // namespace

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
    const std::string why = status.earlierKeyGone ? status.earlierKeyGone : texts::kAuditKeyUnusable;
    say(NamesText((why + texts::kAuditKeptForEarlierKey).c_str(), status.keptForEarlierKey) + "。");
  }
  if (!status.cutNow.empty()) say(texts::kAuditCutNow + status.cutNow);
  if (status.emptiedLog) say(status.goneLog ? texts::kAuditLogGone : texts::kAuditLogEmptied);
  if (!status.headProblem.empty())
    say(texts::kAuditHeadUnreadablePrefix + status.headProblem + texts::kAuditHeadUnreadableSuffix);
  if (status.damagedHeadSize)
    say(texts::kAuditHeadDamagedPrefix + std::to_string(*status.damagedHeadSize) + texts::kAuditHeadDamagedSuffix);
  if (status.headNotInLog) say(texts::kAuditHeadMismatch);
  return text;
}

AuditLine AuditSettingsLine(bool chainOk, const AuditStatus& status) {
  return ChainLine(chainOk, status, texts::kAuditChainOk, texts::kAuditChainBroken, texts::kAuditChainCut);
}

AuditLine AuditViewerLine(bool chainOk, const AuditStatus& status) {
  return ChainLine(chainOk, status, texts::kAuditDialogChainOk, texts::kAuditDialogChainBroken,
                   texts::kAuditDialogChainCut);
}

std::vector<std::string> AuditCutFiles(const std::string& folder) {
  std::vector<std::pair<unsigned, std::string>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (unsigned n = CutNumber(name)) found.emplace_back(n, std::move(name));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [n, name] : found) names.push_back(std::move(name));
  return names;
}

}  // namespace CorbalantApp
