/*
 * Runs a test body in a forked child so that a failure ends only the child. As root, the child
 * first hands the tree to uid 65534, then drops its supplementary groups, its group and its user,
 * in that order, because setuid removes the right to change the rest. The parent turns exit code
 * 120, an abnormal end, or a failed fork or wait into -1.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace CorbalantApp::testing {

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCouldNotDrop = 120;

bool HandOver(const std::string& tree) {
  std::error_code ec;
  // lchown changes the links themselves, not their targets.
  if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return false;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return false;
  }
  return !ec;
}

}  // namespace

int RunUnprivileged(const std::string& tree, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (!HandOver(tree) || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                             ::setuid(kNobody) != 0))
      ::_exit(kCouldNotDrop);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  // A body that itself returns 120 also reads as -1, and only the low eight bits of its result
  // survive.
  return WEXITSTATUS(status) == kCouldNotDrop ? -1 : WEXITSTATUS(status);
}

}  // namespace CorbalantApp::testing
