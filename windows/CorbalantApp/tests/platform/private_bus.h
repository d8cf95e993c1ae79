// A D-Bus daemon of the test's own on a fresh address, so that a test can play logind without
// touching the machine's buses. It goes with this object, or with the test process.
#pragma once

#include <sys/types.h>

#include <string>

namespace CorbalantApp::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start; error() then says why.
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string error_;
};

}  // namespace CorbalantApp::testing
