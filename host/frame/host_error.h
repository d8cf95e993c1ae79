// The host's own error text, one per thread, read with kxwin_last_error.
#pragma once

namespace kxwin {

void set_host_error(const char* text);
void clear_host_error();

}  // namespace kxwin
