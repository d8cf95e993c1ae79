// The exported-call frame: argument copies, results turned into status codes and the last error,
// and no exception across the library boundary. Every kx_* export is built from these pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "crypto/secure_memory.h"
#include "frame/caller_context.h"
#include "frame/last_error.h"
#include "frame/result.h"
#include "kx.h"

namespace kx {

int fail_with(int code, const char* message);
int report_error(const Error& error);
int report_status(const Result<void>& result);

// A copy in runtime-heap memory that the caller releases with kx_free; null when out of memory.
char* dup_string(const std::string& text);

// Copies a caller's secret into locked memory, then wipes the caller's bytes.
SecureBytes copy_secret(const void* p, size_t n);

CallerContext to_caller_context(const kx_caller* caller);
// The record a program's callback receives: its strings point into `context`, which must outlive it.
kx_caller to_kx_caller(const CallerContext& context);

// Reads a size-prefixed input record: zero-fills `out`, copies min(caller size, own size) bytes and
// sets out.size to the own size. Returns the caller's size, which decides which pointer fields were
// given whole (see null_unless_covered).
template <typename Record>
uint32_t copy_in_record(const Record& in, Record& out) {
  uint32_t caller_size = 0;
  std::memcpy(&caller_size, &in, sizeof caller_size);
  std::memset(&out, 0, sizeof out);
  std::memcpy(&out, &in, caller_size < sizeof(Record) ? caller_size : sizeof(Record));
  out.size = sizeof(Record);
  return caller_size;
}

// A pointer field the caller's size cuts through would be half a pointer: it reads as null.
template <typename Pointer>
void null_unless_covered(Pointer& field, size_t field_offset, uint32_t caller_size) {
  if (caller_size < field_offset + sizeof(Pointer)) field = nullptr;
}

// Writes a size-prefixed output record: min(caller size, own size) bytes, a caller size of 0
// counting as the own size.
template <typename Record>
void copy_out_record(Record own, Record* out) {
  own.size = sizeof(Record);
  uint32_t caller_size = 0;
  std::memcpy(&caller_size, out, sizeof caller_size);
  size_t n = caller_size == 0 || caller_size > sizeof(Record) ? sizeof(Record) : caller_size;
  std::memcpy(out, &own, n);
}

// Runs an export's body so that no exception escapes: out of memory is -13, any other exception
// -99 with its text.
template <typename Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    set_last_error("out of memory");
    return static_cast<int>(Status::OutOfMemory);
  } catch (const std::exception& e) {
    return fail_with(static_cast<int>(Status::Internal), e.what());
  } catch (...) {
    set_last_error("unknown exception");
    return static_cast<int>(Status::Internal);
  }
}

// For exports that return nothing: every exception is swallowed.
template <typename Body>
void guarded_void(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// For queries that answer a value and never touch the last error: any exception answers `fallback`.
template <typename T, typename Body>
T guarded_query(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace kx
