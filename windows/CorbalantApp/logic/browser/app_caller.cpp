/*
 * Builds the kx_caller record that describes this process to the core, once: its pid, its
 * executable's path and the fixed signer.
 */
#include "logic/browser/app_caller.h"

#include <unistd.h>

#include <string>

namespace CorbalantApp {
namespace {

// The running program's real path; empty when the system does not tell it.
std::string OwnExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    // readlink does not add a terminator and cuts the path short without saying so. A result that
    // fills the buffer may therefore be cut, so the buffer doubles and the call is repeated until
    // the result fits.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

struct AppCallerRecord {
  std::string imagePath = OwnExecutablePath();
  kx_caller caller{};

  AppCallerRecord() {
    caller.size = sizeof caller;
    caller.pid = static_cast<uint32_t>(getpid());
    caller.reserved = 0;
    // The pointer refers to imagePath in the same static record, so it lives as long as the caller
    // does. An empty path is passed as null.
    caller.image_path = imagePath.empty() ? nullptr : imagePath.c_str();
    caller.signer = kAppSigner;
    caller.is_shell = 0;
  }
};

}  // namespace

const kx_caller* AppCaller() {
  static const AppCallerRecord record;
  return &record.caller;
}

}  // namespace CorbalantApp
