// Assertions on kx::Result values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frame/result.h"

namespace kx::testing {

// Asserts that `r` failed with `code` and exactly `message`.
template <typename T>
::testing::AssertionResult failed_with(const Result<T>& r, Status code, const std::string& message) {
  if (r.ok()) return ::testing::AssertionFailure() << "succeeded; expected \"" << message << "\"";
  if (r.error().code != code || r.error().message != message)
    return ::testing::AssertionFailure() << "failed with " << static_cast<int>(r.error().code) << " \""
                                         << r.error().message << "\"; expected " << static_cast<int>(code) << " \""
                                         << message << "\"";
  return ::testing::AssertionSuccess();
}

}  // namespace kx::testing
