// File systems begun on light-KDF vaults through the exported interface, and the few calls the
// tests repeat: whole-file writes and reads, listings and the audit events of one kind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kx.h"
#include "vault_fixture.h"

namespace kx {

using FsPtr = std::unique_ptr<kx_fs, decltype(&kx_fs_end)>;

// Each helper checks a file-system export with EXPECT rather than ASSERT, adding the library's
// last error message, so a failed call marks the test failed while the test goes on with whatever
// the out-parameter still holds.
class FsTest : public VaultTest {
 public:
  // Write plus create plus truncate, the flags write_file uses to put a file's whole content in
  // one call.
  static constexpr int kCreateWrite = KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_TRUNCATE;

  // 4 MiB of 4096-byte blocks: room for the workloads of these tests.
  static kx_create_params fs_params() {
    // Only the size is changed; the KDF costs of light_params stay as they are.
    kx_create_params p = light_params();
    p.size_bytes = 4u << 20;
    return p;
  }

  // If the begin fails, fs stays null and the returned pointer wraps null.
  static FsPtr begin(kx_vault* vault, const kx_fs_params* params = nullptr) {
    kx_fs* fs = nullptr;
    EXPECT_EQ(kx_fs_begin(vault, params, &fs), 0) << kx_last_error_message();
    return FsPtr(fs, &kx_fs_end);
  }

  // The handle stays 0 when the open fails; the path goes into the failure message.
  static uint64_t open_file(kx_fs* fs, const std::string& path, int flags, const kx_caller* caller = nullptr) {
    uint64_t handle = 0;
    EXPECT_EQ(kx_fs_open(fs, path.c_str(), flags, caller, &handle), 0) << path << ": " << kx_last_error_message();
    return handle;
  }

  static void write_at(kx_fs* fs, uint64_t handle, uint64_t offset, const std::string& data) {
    size_t done = 0;
    EXPECT_EQ(kx_fs_write(fs, handle, offset, data.data(), data.size(), nullptr, &done), 0) << kx_last_error_message();
    // A short write counts as a failure too.
    EXPECT_EQ(done, data.size());
  }

  static std::string read_at(kx_fs* fs, uint64_t handle, uint64_t offset, size_t len,
                             const kx_caller* caller = nullptr) {
    // The buffer is sized for len and then cut to the bytes delivered, so asking for more than the
    // file holds returns only what was read.
    std::string out(len, '\0');
    size_t done = 0;
    EXPECT_EQ(kx_fs_read(fs, handle, offset, out.data(), len, caller, &done), 0) << kx_last_error_message();
    out.resize(done);
    return out;
  }

  static void write_file(kx_fs* fs, const std::string& path, const std::string& data) {
    uint64_t handle = open_file(fs, path, kCreateWrite);
    write_at(fs, handle, 0, data);
    EXPECT_EQ(kx_fs_release(fs, handle), 0) << kx_last_error_message();
  }

  // The size from getattr sets the length of a single read from offset 0.
  static std::string read_file(kx_fs* fs, const std::string& path) {
    kx_fs_stat st{};
    EXPECT_EQ(kx_fs_getattr(fs, path.c_str(), nullptr, &st), 0) << path << ": " << kx_last_error_message();
    uint64_t handle = open_file(fs, path, KX_FS_O_READ);
    std::string data = read_at(fs, handle, 0, st.size);
    EXPECT_EQ(kx_fs_release(fs, handle), 0) << kx_last_error_message();
    return data;
  }

  // The names a listing delivers, in its order.
  static std::vector<std::string> list(kx_fs* fs, const std::string& path) {
    std::vector<std::string> names;
    // The lambda captures nothing, so it passes as a plain function pointer; the vector travels as
    // the user pointer, and the stat argument is ignored.
    EXPECT_EQ(kx_fs_readdir(
                  fs, path.c_str(), nullptr,
                  [](void* user, const char* name, const kx_fs_stat*) {
                    static_cast<std::vector<std::string>*>(user)->push_back(name);
                  },
                  &names),
              0)
        << kx_last_error_message();
    return names;
  }

 protected:
  // Filters events() by comparing its byte code with the enum cast to uint8_t, keeping the order
  // of events().
  std::vector<AuditEntry> events_of(AuditEvent event) const {
    std::vector<AuditEntry> found;
    for (const auto& e : events())
      if (e.event == static_cast<uint8_t>(event)) found.push_back(e);
    return found;
  }
};

// A caller record whose strings live as long as it does.
struct Caller {
  std::string image_path;
  std::string signer;
  kx_caller record{};

  // record points into this object's own strings, hence the deleted copy operations below: a
  // copy's record would still point at the source's strings.
  Caller(std::string image, std::string sign, uint32_t pid = 4242)
      : image_path(std::move(image)), signer(std::move(sign)) {
    record.size = sizeof record;
    record.pid = pid;
    record.image_path = image_path.c_str();
    record.signer = signer.c_str();
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  const kx_caller* get() const { return &record; }
};

}  // namespace kx
