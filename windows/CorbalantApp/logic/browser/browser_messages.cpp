/*
 * Assembles the browser's messages from the texts constants, values such as counts, byte totals
 * and stat fields, and the core's messages made readable by ReadableReason.
 */
#include "logic/browser/browser_messages.h"

#include "logic/readable_reason.h"
#include "logic/texts.h"
#include "logic/browser/local_time_text.h"

namespace CorbalantApp {

std::string FailureText(const char* prefix, std::string_view coreMessage) {
  return prefix + ReadableReason(coreMessage);
}

std::string EntryFailureText(const char* prefix, std::string_view name, std::string_view coreMessage) {
  return prefix + std::string(name) + texts::kNameSeparator + ReadableReason(coreMessage);
}

std::string ImportSummaryText(size_t imported) {
  return texts::kImportedPrefix + std::to_string(imported) + texts::kImportedSuffix;
}

std::string CopyProgressText(uint64_t bytesDone, uint64_t totalBytes) {
  // A shift by 20 gives whole MiB, rounded down: 5,000,000 bytes of 62,914,560 shows as 4 and 60.
  return std::to_string(bytesDone >> 20) + texts::kProgressOf + std::to_string(totalBytes >> 20) + texts::kSizeMiB;
}

std::string ExportSummaryText(size_t exported, std::string_view hostFolder) {
  return texts::kExportedPrefix + std::to_string(exported) + texts::kExportedMiddle + std::string(hostFolder);
}

std::string DeleteQuestionText(const std::vector<std::string>& names) {
  // Only exactly one name is quoted; an empty list falls to the counted form with a count of 0.
  if (names.size() == 1) return texts::kDeleteOnePrefix + names.front() + texts::kDeleteOneSuffix;
  return texts::kDeleteManyPrefix + std::to_string(names.size()) + texts::kDeleteManySuffix;
}

std::string PropertiesTitle(std::string_view name) { return texts::kPropertiesTitlePrefix + std::string(name); }

std::string PropertiesText(std::string_view vaultPath, const kx_fs_stat& st) {
  std::vector<std::string> lines;
  lines.push_back(texts::kPropertiesPath + std::string(vaultPath));
  lines.push_back(std::string(texts::kPropertiesType) + (st.is_dir ? texts::kPropertiesFolder : texts::kPropertiesFile));
  if (!st.is_dir) lines.push_back(texts::kPropertiesSize + std::to_string(st.size) + texts::kPropertiesBytes);
  // A time of zero or less counts as absent and gives no line.
  if (st.mtime > 0) lines.push_back(texts::kPropertiesModified + LocalTimeText(st.mtime, texts::kPropertiesTimeFormat));
  if (st.crtime > 0) lines.push_back(texts::kPropertiesCreated + LocalTimeText(st.crtime, texts::kPropertiesTimeFormat));
  lines.push_back(std::string(texts::kPropertiesReadOnly) + (st.read_only ? texts::kPropertiesYes : texts::kPropertiesNo));
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::string OpenerFailureReason(std::string_view errorOutput, int exitStatus) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t end = errorOutput.find_last_not_of(kBlank);
  // Output that is empty or all blanks gives the exit status instead.
  if (end == std::string_view::npos) return texts::kOpenerExitStatus + std::to_string(exitStatus);
  const size_t newline = errorOutput.find_last_of('\n', end);
  const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
  // The line runs from after the last newline before end up to end, so trailing blanks are left
  // out. For example, "warn\n  no handler \n" gives "  no handler".
  const std::string_view line = errorOutput.substr(start, end + 1 - start);
  // The line ends in a non-blank character, so a non-blank is always found, and the leading blanks
  // are stripped.
  return std::string(line.substr(line.find_first_not_of(kBlank)));
}

std::string HostLeafName(std::string_view hostPath) {
  // Both backslash and slash count as separators; a path that ends in one gives an empty name.
  const size_t separator = hostPath.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? hostPath : hostPath.substr(separator + 1));
}

}  // namespace CorbalantApp
