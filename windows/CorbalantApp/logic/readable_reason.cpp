/*
 * Turns the English messages of the core and the host into the Chinese status-line texts.
 * ReadableReason tries five forms in order: exact whole messages, then fixed leading texts whose
 * remainder is kept, then the errno form of known file operations, then the unknown-word form, and
 * last the vault file system's operation-and-cause form. The first form that yields text wins, and
 * a message matching none comes back unchanged. The order matters where forms overlap:
 * "CreateFileW: not a regular file" is a whole message, so it never reaches the errno parser.
 */
#include "logic/readable_reason.h"

#include <utility>

#include "logic/texts.h"

namespace CorbalantApp {

namespace {

// Messages said whole.
constexpr std::pair<std::string_view, const char*> kWhole[] = {
    {"not a Corbalant container, or both headers are damaged", texts::kReasonNotAContainer},
    {"file too small to be a container", texts::kReasonNotAContainer},
    {"header body damaged in both copies", texts::kReasonHeadersDamaged},
    {"container file truncated", texts::kReasonContainerTruncated},
    {"container keys were destroyed", texts::kReasonKeysDestroyed},
    {"CreateFileW: not a regular file", texts::kNotARegularFile},
    {"TPM not available", texts::kReasonNoTpm},
    {"this device is not bound", texts::kReasonNotBound},
    {"panic password must differ from the main password", texts::kReasonPanicSameAsPassword},
    {"new password must differ from the panic password", texts::kReasonPasswordSameAsPanic},
    {"FspFileSystemSetMountPoint failed (drive letter in use?)", texts::kReasonMountFolderInUse},
    {"WinFsp is not installed (FspLoad failed)", texts::kReasonNoFuseLibrary},
    {"FspFileSystemCreate failed; is WinFsp installed?", texts::kReasonFuseRefused},
    {"FspFileSystemStartDispatcher failed", texts::kReasonFuseRefused},
    {"copy stopped", texts::kReasonCopyStopped},
    {"recovery phrase checksum mismatch: one or more words are wrong", texts::kReasonPhraseChecksum},
};

// Messages that begin with a fixed text: the Chinese before the rest, and after it.
struct Lead {
  // Matched as a prefix of the message; the remainder is kept between before and after.
  std::string_view english;
  const char* before;
  // Empty when nothing follows the remainder.
  const char* after;
};
// Example: "container format version 7" becomes kReasonFormatVersionPrefix followed by "7".
constexpr Lead kLeads[] = {
    {"FspFileSystemSetMountPoint failed: ", texts::kReasonMountRefusedPrefix, texts::kReasonMountRefusedSuffix},
    {"file is open for writing by another process: ", texts::kReasonBusyPrefix, ""},
    {"container format version ", texts::kReasonFormatVersionPrefix, ""},
    {"recovery phrase must have 24 words, got ", texts::kReasonPhraseWordCountPrefix,
     texts::kReasonPhraseWordCountSuffix},
    {"export protection denied read of ", texts::kReasonExportProtectionPrefix, ""},
};

// The vault's file system refuses with "<operation>: <cause>"; the cause tells the user enough.
constexpr std::pair<std::string_view, const char*> kVolumeCauses[] = {
    {"already exists", texts::kReasonNameTaken},
    {"target exists", texts::kReasonNameTaken},
    {"file exists", texts::kReasonNameTaken},
    {"target is a directory", texts::kReasonNameTakenByFolder},
    {"target is not a directory", texts::kReasonNameTakenByFile},
    {"target directory not empty", texts::kReasonNameTakenByFullFolder},
    {"directory not empty", texts::kReasonFolderNotEmpty},
    {"no such file or directory", texts::kReasonNoSuchEntry},
    {"invalid name", texts::kReasonInvalidName},
    {"denied (no space, directory full, or read-only)", texts::kReasonDenied},
    {"volume is full", texts::kReasonVaultFull},
    {"could not extend file", texts::kReasonVaultFull},
    {"FAT files are limited to 4 GiB", texts::kReasonFileOver4GiB},
    {"file is read-only", texts::kReasonEntryReadOnly},
    {"is a directory", texts::kReasonEntryIsAFolder},
    {"file is open", texts::kReasonEntryInUse},
    {"source is open", texts::kReasonEntryInUse},
    {"target is open", texts::kReasonEntryInUse},
    {"directory is open", texts::kReasonEntryInUse},
    {"file is in use", texts::kReasonEntryInUse},
    {"cannot move a directory into itself", texts::kReasonFolderIntoItself},
};

// The file operations whose failures read "<operation>: errno <n> (<system's text>)".
constexpr std::pair<std::string_view, const char*> kOperations[] = {
    {"CreateFileW", texts::kReasonOpenFailed},        {"ReadFile", texts::kReasonReadFailed},
    {"SetFilePointerEx", texts::kReasonReadFailed},   {"WriteFile", texts::kReasonWriteFailed},
    {"FlushFileBuffers", texts::kReasonFlushFailed},  {"SetEndOfFile", texts::kReasonResizeFailed},
    {"GetFileSizeEx", texts::kReasonSizeFailed},      {"LockFileEx", texts::kReasonLockFailed},
    {"MoveFileExW", texts::kReasonRenameFailed},      {"DeleteFileW", texts::kReasonDeleteFailed},
};

// "<operation>: errno <n> (<text>)" as the operation's words and the system's text; empty when
// the message has another form or names another operation.
std::string SystemFailure(std::string_view message) {
  constexpr std::string_view kErrno = ": errno ";
  const size_t colon = message.find(kErrno);
  // The " (" is searched for only from the errno marker on, so an earlier parenthesis is never
  // taken.
  const size_t open = message.find(" (", colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || open == std::string_view::npos || !message.ends_with(')')) return {};
  const std::string_view operation = message.substr(0, colon);
  // Trace: "ReadFile: errno 5 (Input/output error)" gives colon 8 and operation "ReadFile". The
  // cause starts at open+2 and is size-open-3 characters long, which drops " (" and the final ")"
  // and leaves "Input/output error". The result is kReasonReadFailed plus that text in full-width
  // parentheses, and the errno number itself is not kept.
  const std::string_view cause = message.substr(open + 2, message.size() - open - 3);
  for (const auto& [name, words] : kOperations)
    if (name == operation) return std::string(words) + "（" + std::string(cause) + "）";
  return {};
}

// "word <n> is not in the word list: <word>" as its position and the word; empty for any other form.
std::string UnknownWord(std::string_view message) {
  constexpr std::string_view kWord = "word ", kNotInList = " is not in the word list: ";
  const size_t gap = message.find(kNotInList);
  if (!message.starts_with(kWord) || gap == std::string_view::npos) return {};
  // Example: "word 7 is not in the word list: abcd" gives position "7" and word "abcd", placed
  // after the prefix and after the middle text.
  const std::string_view position = message.substr(kWord.size(), gap - kWord.size());
  return texts::kReasonUnknownWordPrefix + std::string(position) + texts::kReasonUnknownWordMiddle +
         std::string(message.substr(gap + kNotInList.size()));
}

// "<operation>: <cause>" of the vault's file system as its cause; empty for any other message.
std::string VolumeFailure(std::string_view message) {
  const size_t colon = message.find(": ");
  // A message that starts with ": " or has no ": " at all is not of this form.
  if (colon == 0 || colon == std::string_view::npos) return {};
  for (char c : message.substr(0, colon))
    if (!(c >= 'a' && c <= 'z') && c != '_') return {};
  for (const auto& [cause, words] : kVolumeCauses)
    if (message.substr(colon + 2) == cause) return words;
  return {};
}

}  // namespace

std::string ReadableReason(std::string_view message) {
  for (const auto& [english, chinese] : kWhole)
    if (message == english) return chinese;
  for (const Lead& lead : kLeads)
    if (message.starts_with(lead.english))
      return lead.before + std::string(message.substr(lead.english.size())) + lead.after;
  // Each parser returns empty when its form does not fit, so the next one is tried.
  if (std::string system = SystemFailure(message); !system.empty()) return system;
  if (std::string word = UnknownWord(message); !word.empty()) return word;
  if (std::string volume = VolumeFailure(message); !volume.empty()) return volume;
  // A message that fits no form is passed through as it is, in English.
  return std::string(message);
}

}  // namespace CorbalantApp
