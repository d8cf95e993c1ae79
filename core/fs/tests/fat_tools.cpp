#include "fat_tools.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace kx::fat::testing {

ToolRun run_tool(const std::string& command) {
  ToolRun run;
  const std::string full =
      "PATH=\"$PATH:/usr/sbin:/sbin\" LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) run.output.append(buf.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool have_fat_tools() {
  for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir"}) {
    if (run_tool(std::string("command -v ") + tool).status != 0) return false;
  }
  return true;
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace kx::fat::testing
