// The internal error value and the value-or-error result every core operation returns.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "frame/status.h"

namespace kx {

struct Error {
  Status code = Status::Internal;
  std::string message;  // empty stands for the status name

  Error() = default;
  Error(Status c, std::string m) : code(c), message(std::move(m)) {}
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }

  // Reading the alternative that is not held throws std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : ok_(false), error_(std::move(error)) {}

  bool ok() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  bool ok_ = true;
  Error error_;
};

inline Result<void> ok() { return {}; }

}  // namespace kx

#define KX_CONCAT_INNER(a, b) a##b
#define KX_CONCAT(a, b) KX_CONCAT_INNER(a, b)

// Returns the error of a failed Result from the enclosing function.
#define KX_TRY(expr)                                          \
  do {                                                        \
    auto&& kx_try_result_ = (expr);                           \
    if (!kx_try_result_.ok()) return kx_try_result_.error();  \
  } while (0)

// Declares or assigns `lhs` from the value of a Result, or returns its error.
#define KX_ASSIGN_OR_RETURN(lhs, expr) \
  KX_ASSIGN_OR_RETURN_IMPL(KX_CONCAT(kx_assign_result_, __LINE__), lhs, expr)
#define KX_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.error();             \
  lhs = std::move(tmp).value()
