/*
 * Turns results and errors into the integer codes and last-error text of the exported calls. It
 * also copies strings and secrets across the library boundary, and converts caller records between
 * their size-prefixed C form and CallerContext.
 */
#include "frame/frame.h"

#include <cstdlib>

namespace kx {

int fail_with(int code, const char* message) {
  set_last_error(message);
  return code;
}

int report_error(const Error& error) {
  int code = static_cast<int>(error.code);
  // An error without text falls back to its status name.
  set_last_error(error.message.empty() ? std::string(status_name(code)) : std::string(error.message));
  return code;
}

int report_status(const Result<void>& result) {
  if (result.ok()) {
    // Success clears the last error, so a message left by an earlier call is not read as this
    // call's.
    clear_last_error();
    return 0;
  }
  return report_error(result.error());
}

char* dup_string(const std::string& text) {
  // Allocated with malloc, so the caller can release it with kx_free across the boundary.
  auto* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

SecureBytes copy_secret(const void* p, size_t n) {
  if (p == nullptr || n == 0) return {};
  SecureBytes copy(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  // The caller's buffer is wiped after the copy, so it must be writable even though it arrives as
  // const.
  secure_zero(const_cast<void*>(p), n);
  return copy;
}

CallerContext to_caller_context(const kx_caller* caller) {
  CallerContext context;
  if (caller == nullptr) return context;
  kx_caller rec;
  // Only the bytes the caller's size covers are read, so a shorter kx_caller is accepted and the
  // fields past it stay zero or null.
  uint32_t caller_size = copy_in_record(*caller, rec);
  null_unless_covered(rec.image_path, offsetof(kx_caller, image_path), caller_size);
  null_unless_covered(rec.signer, offsetof(kx_caller, signer), caller_size);
  context.pid = rec.pid;
  context.reserved = rec.reserved;
  // The strings are copied, so the context keeps no pointer into the caller's memory.
  if (rec.image_path != nullptr) context.image_path = rec.image_path;
  if (rec.signer != nullptr) context.signer = rec.signer;
  context.is_shell = rec.is_shell != 0;
  return context;
}

kx_caller to_kx_caller(const CallerContext& context) {
  kx_caller record{};
  record.size = sizeof record;
  record.pid = context.pid;
  record.reserved = context.reserved;
  record.image_path = context.image_path.c_str();
  record.signer = context.signer.c_str();
  record.is_shell = context.is_shell ? 1 : 0;
  return record;
}

}  // namespace kx
