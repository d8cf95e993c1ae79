// Runs the independent FAT tools (dosfstools, mtools) as outside checkers of the engine's volumes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Files by path inside a volume.
using Tree = std::map<std::string, std::vector<uint8_t>>;

// What fsck.fat, reading only, reports about an image, line by line.
struct FsckFindings {
  int status = -1;
  std::string output;
  bool label_notice = false;   // the label is only in the root directory, as the engine keeps it
  bool lost_clusters = false;  // clusters in use that no file reaches
  bool chain_past_end = false; // a file's cluster chain goes on past its size
  bool free_count = false;     // the FSInfo sector's free-cluster hint is stale
  std::string other;           // every other finding
};
FsckFindings run_fsck(const std::string& image);

// fsck.fat, reading only, finds nothing to repair in the image. The engine keeps the label only
// in the root directory, and fsck.fat offers to copy it to the boot sector: that notice alone is
// allowed.
::testing::AssertionResult fsck_finds_nothing(const std::string& image);

// Every file of the tree reads back byte for byte through mcopy; the copies go to scratch_dir.
::testing::AssertionResult tools_read(const std::string& image, const Tree& tree, const std::string& scratch_dir);

}  // namespace kx::fat::testing
