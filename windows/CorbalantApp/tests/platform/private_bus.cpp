#include "private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace CorbalantApp::testing {

PrivateBus::PrivateBus() {
  int fds[2];
  if (::pipe(fds) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The daemon must not outlive a test process that dies without tearing down.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::close(fds[0]);
    // Its complaints (it cannot raise its descriptor limit when run as root) are noise here.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    std::string printAddress = "--print-address=" + std::to_string(fds[1]);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", printAddress.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    error_ = std::strerror(errno);
    ::close(fds[0]);
    return;
  }
  std::string line;
  pollfd pfd{fds[0], POLLIN, 0};
  char c;
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1)
    line += c;
  ::close(fds[0]);
  if (line.empty() || line.back() != '\n') {
    error_ = "dbus-daemon gave no address";
    return;
  }
  line.pop_back();
  address_ = line;
}

PrivateBus::~PrivateBus() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace CorbalantApp::testing
