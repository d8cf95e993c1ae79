/*
 * Keeps each thread's error text in its own 512-byte buffer, cut to 511 characters, and
 * kxwin_last_error returns the calling thread's text.
 */
#include "frame/host_error.h"

#include <cstring>

#include "kxwin.h"

namespace kxwin {
namespace {

thread_local char t_host_error[512];

}  // namespace

void set_host_error(const char* text) {
  std::strncpy(t_host_error, text, sizeof t_host_error - 1);
  t_host_error[sizeof t_host_error - 1] = '\0';
}

void clear_host_error() { t_host_error[0] = '\0'; }

}  // namespace kxwin

extern "C" KXWIN_API const char* kxwin_last_error(void) { return kxwin::t_host_error; }
