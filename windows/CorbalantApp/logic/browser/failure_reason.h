// Why a browser routine failed, kept where it failed. The core's own last message would not do: the
// release of a file handle after a failed read or write succeeds and clears it, and the routines'
// own failures (a host file that cannot be read or written) have no core message at all.
#pragma once

#include <string>

namespace CorbalantApp {

// The status of a core call, passed through; a failure keeps the core's message for it first.
int CoreFailure(int status);
// Keeps the routine's own reason; returns status.
int OwnFailure(int status, std::string reason);
// A host file's failure: what was done, the path and the system's text for err.
int HostFileFailure(int status, const char* what, const std::string& path, int err);
// The reason of the last failure on this thread; never empty after a failure was kept.
const std::string& LastFailureReason();

}  // namespace CorbalantApp
