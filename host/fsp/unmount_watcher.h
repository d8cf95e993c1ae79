// libfuse's auto_unmount starts fusermount3 beside this process: it holds one end of a socket
// whose other end libfuse leaves open in this process, and unmounts the directory when that end
// closes, that is when this process dies. libfuse keeps neither the process id nor the socket,
// so a mount would leave both behind after its unmount. They are found here instead: the watcher
// is the one child the mounting thread gained during the mount, the socket is a stream socket made
// during the mount, paired within this process, whose peer ends with the watcher.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kxwin {

// What the calling thread's children and this process's descriptors were before a mount.
struct WatcherScan {
  std::vector<pid_t> children;
  std::vector<int> descriptors;
};

struct UnmountWatcher {
  pid_t pid = -1;
  std::vector<int> sockets;  // the candidates for libfuse's end of the watcher's socket
};

// Call on the thread that mounts, right before the mount.
WatcherScan scan_before_mount();
// Call on the same thread right after the mount; pid -1 when no watcher was started.
UnmountWatcher find_unmount_watcher(const WatcherScan& before);
// After the unmount: ends the watcher (its work is done, and it must not unmount a later mount of
// the same directory), reaps it and closes libfuse's end of its socket.
void stop_unmount_watcher(UnmountWatcher& watcher);

}  // namespace kxwin
