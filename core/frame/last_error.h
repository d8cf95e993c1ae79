// The calling thread's last-error message, read through kx_last_error_message.
#pragma once

#include <string>

namespace kx {

void set_last_error(std::string&& message);
void clear_last_error();
const std::string& last_error();

}  // namespace kx
