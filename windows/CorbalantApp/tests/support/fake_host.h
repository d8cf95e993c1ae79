// A host for tests: mounts that only remember their file system, a protection of secrets bound to
// a user number, an optional key store and a settable idle time.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logic/host_services.h"

namespace CorbalantApp::testing {

class FakeHost final : public HostServices {
 public:
  struct Volume {
    kx_fs* fs;
    std::string mountPoint;
  };

  int Mount(kx_fs* fs, const std::string& mountPoint, const std::string& label, kxwin_volume** out) override;
  void Unmount(kxwin_volume* volume) override;
  std::string MountError() override { return mountError_; }
  bool MountAvailable() override { return mountAvailable; }
  bool Protect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override;
  bool Unprotect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override;
  bool TpmKeystore(kx_keystore* ks) override;
  uint32_t IdleSeconds() override { return idleSeconds; }

  // The file system a mounted volume serves; null when it is not mounted.
  kx_fs* FileSystemOf(const std::string& mountPoint) const;

  bool mountAvailable = true;
  std::set<std::string> busyMountPoints;  // mounting there fails as a letter in use does
  uint8_t user = 1;                       // protected blobs open only for the same user
  bool protectWorks = true;
  size_t unprotectTruncateTo = SIZE_MAX;  // hands back at most this many bytes
  const kx_keystore* keystore = nullptr;  // null: no TPM
  int tpmProbes = 0;                      // times the TPM was asked for
  uint32_t idleSeconds = 0;

  // "mount <point>", "unmount <point> fs-alive" or "... fs-dead": whether the file system still
  // answered while it was being unmounted.
  std::vector<std::string> events;
  std::vector<std::string> labels;

 private:
  std::vector<std::unique_ptr<Volume>> volumes_;
  std::string mountError_;
};

// A device key store that wraps by a fixed mask; unwrap fails with -10 on a blob it did not make.
const kx_keystore* MaskKeystore();

}  // namespace CorbalantApp::testing
