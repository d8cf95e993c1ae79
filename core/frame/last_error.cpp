#include "frame/last_error.h"

namespace kx {
namespace {
thread_local std::string tls_last_error;
}

void set_last_error(std::string&& message) { tls_last_error = std::move(message); }
void clear_last_error() { tls_last_error.clear(); }
const std::string& last_error() { return tls_last_error; }

}  // namespace kx
