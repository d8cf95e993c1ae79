// Runs the independent FAT tools (dosfstools, mtools) as outside checkers of the engine's volumes.
#pragma once

#include <string>

namespace kx::fat::testing {

struct ToolRun {
  int status = -1;     // exit status, -1 when it did not run
  std::string output;  // stdout and stderr together
};

// Runs a shell command with a UTF-8 locale and the mtools geometry check off.
ToolRun run_tool(const std::string& command);

// mkfs.fat, fsck.fat, mcopy, mmd and mdir are all on PATH.
bool have_fat_tools();

// Single-quotes a word for the shell.
std::string quoted(const std::string& word);

}  // namespace kx::fat::testing
