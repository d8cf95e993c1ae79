// The reason of a failure as the status line says it. The core and the host speak English to their
// callers ("CreateFileW: errno 21 (Is a directory)", "FspFileSystemSetMountPoint failed: ..."); what
// a user meets of them is said here in Chinese, keeping the true cause in the words of whoever
// found it: the system's text for an errno, fusermount3's own. Any other message is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace CorbalantApp {

std::string ReadableReason(std::string_view message);

}  // namespace CorbalantApp
