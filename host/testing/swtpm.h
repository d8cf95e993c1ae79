// A software TPM for a test of its own: a swtpm on a free local port with a state folder of its
// own, stopped (and its folder removed) when the object goes.
#pragma once

#include <memory>
#include <string>

#include "spawned_process.h"

namespace kxwin::testing {

// The TCTI text that reaches a swtpm on this local port.
std::string swtpm_tcti(int port);

class Swtpm {
 public:
  // Null, with the reason in why, when none could be started.
  static std::unique_ptr<Swtpm> start(std::string& why);
  ~Swtpm();
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  // For TPM2TOOLS_TCTI.
  std::string tcti() const { return swtpm_tcti(port_); }

 private:
  Swtpm() = default;
  std::string state_;
  int port_ = 0;
  std::unique_ptr<SpawnedProcess> process_;
};

}  // namespace kxwin::testing
