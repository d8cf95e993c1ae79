// One connection to the TPM for the length of one call: the TCTI that TPM2TOOLS_TCTI names, as the
// TPM 2.0 tools read it, else the kernel's resource manager /dev/tpmrm0.
#pragma once

#include <tss2/tss2_esys.h>

#include <memory>
#include <vector>

namespace kxwin {

class TpmConnection {
 public:
  // Null when no TPM answers.
  static std::unique_ptr<TpmConnection> open();
  // Flushes every object it keeps, newest first, and closes the connection.
  ~TpmConnection();
  TpmConnection(const TpmConnection&) = delete;
  TpmConnection& operator=(const TpmConnection&) = delete;

  ESYS_CONTEXT* esys() const { return esys_; }
  // Flushed when the connection closes: a TPM without a resource manager (swtpm on a socket)
  // keeps loaded objects otherwise, and runs out of room.
  void keep(ESYS_TR object) { loaded_.push_back(object); }

 private:
  TpmConnection(TSS2_TCTI_CONTEXT* tcti, ESYS_CONTEXT* esys) : tcti_(tcti), esys_(esys) {}

  TSS2_TCTI_CONTEXT* tcti_;
  ESYS_CONTEXT* esys_;
  std::vector<ESYS_TR> loaded_;
};

}  // namespace kxwin
