#include "tpm/tpm_connection.h"

#include <tss2/tss2_tctildr.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace kxwin {
namespace {

constexpr char kDefaultDevice[] = "/dev/tpmrm0";
constexpr char kDefaultTcti[] = "device:/dev/tpmrm0";

// A command the TPM must answer, so that a connection to a silent endpoint does not count.
bool answers(ESYS_CONTEXT* esys) {
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* data = nullptr;
  TSS2_RC rc = Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                                  TPM2_PT_FAMILY_INDICATOR, 1, &more, &data);
  Esys_Free(data);
  return rc == TSS2_RC_SUCCESS;
}

// The TPM library logs every failure to the program's error output, a machine without a TPM
// included. It reads TSS2_LOG when it first logs: quiet unless the user asked for its log.
void quiet_tpm_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { setenv("TSS2_LOG", "all+none", 0); });
}

}  // namespace

std::unique_ptr<TpmConnection> TpmConnection::open() {
  quiet_tpm_library_log();
  // The loader reads no environment itself; the tools' variable names the TPM to use.
  const char* named = std::getenv("TPM2TOOLS_TCTI");
  const bool use_default = named == nullptr || *named == '\0';
  // Most machines have no TPM: answer so without the loader's error lines on stderr.
  if (use_default && access(kDefaultDevice, F_OK) != 0) return nullptr;
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  if (Tss2_TctiLdr_Initialize(use_default ? kDefaultTcti : named, &tcti) != TSS2_RC_SUCCESS) {
    return nullptr;
  }
  ESYS_CONTEXT* esys = nullptr;
  if (Esys_Initialize(&esys, tcti, nullptr) != TSS2_RC_SUCCESS) {
    Tss2_TctiLdr_Finalize(&tcti);
    return nullptr;
  }
  std::unique_ptr<TpmConnection> connection(new TpmConnection(tcti, esys));
  if (!answers(esys)) return nullptr;
  return connection;
}

TpmConnection::~TpmConnection() {
  for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) Esys_FlushContext(esys_, *it);
  Esys_Finalize(&esys_);
  Tss2_TctiLdr_Finalize(&tcti_);
}

}  // namespace kxwin
