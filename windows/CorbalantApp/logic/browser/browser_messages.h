// The lines the browser's commands report and ask with, built from their parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx.h"

namespace CorbalantApp {

// A command's failure: its prefix, then the core's message as the user reads it (ReadableReason).
std::string FailureText(const char* prefix, std::string_view coreMessage);
// The failure of one entry of several: prefix, the entry's name, "：", the core's message.
std::string EntryFailureText(const char* prefix, std::string_view name, std::string_view coreMessage);

std::string ImportSummaryText(size_t imported);
// How far a long copy is: "12 / 60 MiB", whole MiB rounded down.
std::string CopyProgressText(uint64_t bytesDone, uint64_t totalBytes);
std::string ExportSummaryText(size_t exported, std::string_view hostFolder);
// The same words for a file and a folder; two or more names are counted, not named.
std::string DeleteQuestionText(const std::vector<std::string>& names);

std::string PropertiesTitle(std::string_view name);
// One line each for the path, the kind, a file's size, the times it has, and the read-only flag.
std::string PropertiesText(std::string_view vaultPath, const kx_fs_stat& st);

// Why the desktop's opener failed: the last line it wrote to its error output, else its exit status.
std::string OpenerFailureReason(std::string_view errorOutput, int exitStatus);

// The name an imported host file gets in the vault: the part after its path's last separator.
std::string HostLeafName(std::string_view hostPath);

}  // namespace CorbalantApp
