#include "fsp/unmount_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kxwin {
namespace {

std::vector<pid_t> thread_children() {
  std::ifstream list("/proc/self/task/" + std::to_string(gettid()) + "/children");
  std::vector<pid_t> pids;
  pid_t pid = 0;
  while (list >> pid) pids.push_back(pid);
  return pids;
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  closedir(dir);
  return fds;
}

bool contains(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// A Unix stream socket made by this process (both ends of a socket pair carry its maker).
bool is_own_stream_socket(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int domain = 0, type = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) return false;
  len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
  struct ucred peer{};
  len = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == getpid();
}

bool peer_has_hung_up(int fd) {
  struct pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

}  // namespace

WatcherScan scan_before_mount() { return {thread_children(), open_descriptors()}; }

UnmountWatcher find_unmount_watcher(const WatcherScan& before) {
  UnmountWatcher watcher;
  // The mount starts one process; it may not have become fusermount3 yet, since libfuse does not
  // always wait for it.
  std::vector<pid_t> started;
  for (pid_t pid : thread_children())
    if (!contains(before.children, pid)) started.push_back(pid);
  if (started.size() != 1) return watcher;
  watcher.pid = started.front();
  for (int fd : open_descriptors())
    if (!contains(before.descriptors, fd) && is_own_stream_socket(fd)) watcher.sockets.push_back(fd);
  return watcher;
}

void stop_unmount_watcher(UnmountWatcher& watcher) {
  if (watcher.pid < 0) return;
  kill(watcher.pid, SIGKILL);
  while (waitpid(watcher.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  watcher.pid = -1;
  // Only the socket whose peer went with the watcher is libfuse's.
  for (int fd : watcher.sockets)
    if (is_own_stream_socket(fd) && peer_has_hung_up(fd)) close(fd);
  watcher.sockets.clear();
}

}  // namespace kxwin
