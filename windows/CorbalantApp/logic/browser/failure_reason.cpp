#include "logic/browser/failure_reason.h"

#include "kx.h"
#include "logic/state_files.h"

namespace CorbalantApp {
namespace {

// Per thread, as the core keeps its own: a copy on its own thread must not mix with the window's.
thread_local std::string lastReason;

}  // namespace

int CoreFailure(int status) {
  if (status == 0) return status;
  const char* message = kx_last_error_message();
  lastReason = message != nullptr && *message != '\0' ? message : kx_status_name(status);
  return status;
}

int OwnFailure(int status, std::string reason) {
  lastReason = std::move(reason);
  return status;
}

int HostFileFailure(int status, const char* what, const std::string& path, int err) {
  return OwnFailure(status, std::string(what) + " " + path + ": " + SystemErrorText(err));
}

const std::string& LastFailureReason() { return lastReason; }

}  // namespace CorbalantApp
