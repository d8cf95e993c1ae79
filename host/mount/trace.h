// The optional trace of requests: one line per request, appended to the file KXWIN_TRACE_FILE
// names (opened once per process); nothing when it is unset or cannot be opened.
#pragma once

namespace kxwin {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kxwin
