/*
 * Stands in for the platform host in tests. Mounts are kept as heap Volume records, and each
 * record's address serves as the volume handle. Secrets are protected into blobs bound to the user
 * number and a checksum. The TPM probe hands out whichever key store a test set. Mount and Unmount
 * append to events so tests can read their order, and Unmount also records whether the file system
 * still answered. MaskKeystore supplies a key store whose wrap and unwrap undo each other.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace CorbalantApp::testing {

namespace {

constexpr char kBlobMagic[] = "FAKEPROT";
// The terminator is left out, so only the eight visible bytes are compared and written.
constexpr size_t kMagicLen = sizeof kBlobMagic - 1;

// Over the user and the plain bytes: a changed byte anywhere in a blob is detected.
uint32_t Checksum(uint8_t user, const uint8_t* data, size_t len) {
  // The hash is seeded with the user, so bytes protected for user 1 fail the check when read back
  // as user 2; each byte is XORed in, then multiplied.
  uint32_t h = 2166136261u ^ user;
  for (size_t i = 0; i < len; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

constexpr uint8_t kMask = 0xA5;
constexpr char kWrapMagic[] = "WRAP";

// The blob is the four magic bytes followed by each secret byte XORed with kMask, so a 32-byte
// secret gives a malloc'd 36-byte blob.
int Wrap(void*, const uint8_t* secret, size_t len, void** blob, size_t* blob_len) {
  auto* out = static_cast<uint8_t*>(std::malloc(4 + len));
  std::memcpy(out, kWrapMagic, 4);
  for (size_t i = 0; i < len; ++i) out[4 + i] = secret[i] ^ kMask;
  *blob = out;
  *blob_len = 4 + len;
  return 0;
}

int Unwrap(void*, const void* blob, size_t blob_len, uint8_t* secret, size_t secret_len) {
  const auto* in = static_cast<const uint8_t*>(blob);
  // Any blob whose length is not exactly four more than the expected secret, or whose magic
  // differs, is refused with -10.
  if (blob_len != 4 + secret_len || std::memcmp(in, kWrapMagic, 4) != 0) return -10;
  for (size_t i = 0; i < secret_len; ++i) secret[i] = in[4 + i] ^ kMask;
  return 0;
}

}  // namespace

int FakeHost::Mount(kx_fs* fs, const std::string& mountPoint, const std::string& label, kxwin_volume** out) {
  *out = nullptr;
  // A point in busyMountPoints, or one already holding a volume, fails with -2, so each mount
  // point has at most one volume.
  if (busyMountPoints.count(mountPoint) || FileSystemOf(mountPoint)) {
    mountError_ = "FspFileSystemSetMountPoint failed (drive letter in use?)";  // as the host says it
    return -2;
  }
  // Each Volume lives on the heap, so its address, which is the returned handle, stays valid when
  // volumes_ grows.
  volumes_.push_back(std::make_unique<Volume>(Volume{fs, mountPoint}));
  *out = reinterpret_cast<kxwin_volume*>(volumes_.back().get());
  events.push_back("mount " + mountPoint);
  labels.push_back(label);
  mountError_.clear();
  return 0;
}

void FakeHost::Unmount(kxwin_volume* volume) {
  auto it = std::find_if(volumes_.begin(), volumes_.end(),
                         [&](const auto& v) { return reinterpret_cast<kxwin_volume*>(v.get()) == volume; });
  if (it == volumes_.end()) {
    events.push_back("unmount of an unknown volume");
    return;
  }
  kx_fs_volume_info info{};
  // The file system is probed before the record is erased, so the event tells whether it was still
  // usable at unmount time.
  bool alive = kx_fs_statfs((*it)->fs, &info) == 0;
  events.push_back("unmount " + (*it)->mountPoint + (alive ? " fs-alive" : " fs-dead"));
  // The handle is dangling from here on; a second Unmount with it records an unknown volume.
  volumes_.erase(it);
}

kx_fs* FakeHost::FileSystemOf(const std::string& mountPoint) const {
  for (const auto& v : volumes_)
    if (v->mountPoint == mountPoint) return v->fs;
  return nullptr;
}

bool FakeHost::Protect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  out.clear();
  if (!protectWorks) return false;
  // The layout is magic, user byte, payload XORed with 0x5A, then the checksum of the plain bytes
  // in host byte order; 3 input bytes give 8+1+3+4 = 16.
  out.assign(kBlobMagic, kBlobMagic + kMagicLen);
  out.push_back(user);
  for (uint8_t b : in) out.push_back(b ^ 0x5A);
  uint32_t sum = Checksum(user, in.data(), in.size());
  out.insert(out.end(), reinterpret_cast<uint8_t*>(&sum), reinterpret_cast<uint8_t*>(&sum) + 4);
  return true;
}

bool FakeHost::Unprotect(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  out.clear();
  // Thirteen bytes is magic, user byte and checksum around an empty payload; shorter, foreign or
  // other users' blobs fail.
  if (in.size() < kMagicLen + 5 || std::memcmp(in.data(), kBlobMagic, kMagicLen) != 0 || in[kMagicLen] != user)
    return false;
  for (size_t i = kMagicLen + 1; i < in.size() - 4; ++i) out.push_back(in[i] ^ 0x5A);
  uint32_t sum;
  std::memcpy(&sum, in.data() + in.size() - 4, 4);
  if (sum != Checksum(user, out.data(), out.size())) {
    out.clear();
    return false;
  }
  // The cut comes after the checksum has passed, so a test gets a successful but short result.
  if (out.size() > unprotectTruncateTo) out.resize(unprotectTruncateTo);
  return true;
}

bool FakeHost::TpmKeystore(kx_keystore* ks) {
  // The probe is counted even when no key store is set, so tests can see that the TPM was asked.
  ++tpmProbes;
  if (!keystore) return false;
  *ks = *keystore;
  return true;
}

const kx_keystore* MaskKeystore() {
  static const kx_keystore store{&Wrap, &Unwrap, nullptr};
  return &store;
}

}  // namespace CorbalantApp::testing
