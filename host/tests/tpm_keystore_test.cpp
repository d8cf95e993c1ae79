// The TPM key store against a swtpm that each test starts on a free local port.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxwin.h"
#include "mount_fixture.h"
#include "swtpm.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/test_container.h"
#include "tpm/device_key.h"
#include "tpm/tpm_keystore.h"

namespace {

using kx::testing::TempDir;
using kxwin::testing::ScopedEnv;
using kxwin::testing::Swtpm;
using Bytes = std::vector<uint8_t>;

// The one failure code these tests expect from every refused wrap, unwrap or device open.
constexpr int kMismatch = -10;

class TpmKeystoreTest : public ::testing::Test {
 protected:
  // config_env_ is already set before this runs, so the key file lands in config_. Without a TPM
  // simulator the test is skipped with the reason. The TCTI variable points the TPM library at the
  // simulator.
  void SetUp() override {
    std::string why;
    swtpm_ = Swtpm::start(why);
    if (!swtpm_) GTEST_SKIP() << why;
    tcti_env_ = std::make_unique<ScopedEnv>("TPM2TOOLS_TCTI", swtpm_->tcti().c_str());
    ASSERT_EQ(kxwin_tpm_keystore(&keystore_), 1);
  }

  // The key file sits under XDG_CONFIG_HOME, so each fixture gets a key of its own.
  std::string key_file() const { return config_.path() + "/Lumetrax/Lumetrax-DeviceKey"; }

  // blob takes the output only when rc is 0; out is freed in every case.
  int wrap(const Bytes& secret, Bytes& blob) {
    void* out = nullptr;
    size_t len = 0;
    int rc = keystore_.wrap(keystore_.user, secret.data(), secret.size(), &out, &len);
    if (rc == 0) blob.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + len);
    kx_free(out);
    return rc;
  }
  // The size of the secret buffer is the size asked for; WrapsInto... shows that a different size
  // is refused.
  int unwrap(const Bytes& blob, Bytes& secret) {
    return keystore_.unwrap(keystore_.user, blob.data(), blob.size(), secret.data(), secret.size());
  }

  // Members initialize in declaration order, so config_ exists before config_env_ reads its path.
  TempDir config_;
  ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.path().c_str()};
  std::unique_ptr<Swtpm> swtpm_;
  std::unique_ptr<ScopedEnv> tcti_env_;
  kx_keystore keystore_{};
  // The 32 bytes run 1, 8, 15, … (i * 7 + 1).
  const Bytes secret_ = [] {
    Bytes b(32);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
  }();
};

// A null keystore pointer gives 0. A filled one takes the two TPM functions and a null user.
TEST_F(TpmKeystoreTest, AnswersAndFillsTheKeystore) {
  EXPECT_EQ(kxwin_tpm_available(), 1);
  EXPECT_EQ(kxwin_tpm_keystore(nullptr), 0);
  EXPECT_EQ(keystore_.wrap, &kxwin::tpm_wrap);
  EXPECT_EQ(keystore_.unwrap, &kxwin::tpm_unwrap);
  EXPECT_EQ(keystore_.user, nullptr);
}

TEST_F(TpmKeystoreTest, WrapsIntoOneBlockThatUnwrapsOnlyIntoTheSecretsSize) {
  Bytes blob;
  ASSERT_EQ(wrap(secret_, blob), 0);
  // One 256-byte block, the modulus size the DeviceKeyPublic test requires.
  EXPECT_EQ(blob.size(), 256u);
  Bytes out(32);
  ASSERT_EQ(unwrap(blob, out), 0);
  EXPECT_EQ(out, secret_);
  Bytes small(16, 0xee);
  EXPECT_EQ(unwrap(blob, small), kMismatch);

  struct stat st {};
  ASSERT_EQ(stat(key_file().c_str(), &st), 0);
  // The key file must be owner-only and of this exact size.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 282 + 224);

  // The key is made once: a second wrap uses it.
  const Bytes key = kx::testing::read_file_bytes(key_file());
  // A second wrap gives a different blob yet leaves the key file byte for byte the same, and still
  // unwraps.
  Bytes again;
  ASSERT_EQ(wrap(secret_, again), 0);
  EXPECT_NE(again, blob) << "OAEP is randomised";
  EXPECT_EQ(kx::testing::read_file_bytes(key_file()), key);
  ASSERT_EQ(unwrap(again, out), 0);
  EXPECT_EQ(out, secret_);
}

// A pcap TCTI wrapper records every exchange into a file. The first search proves the capture is
// not empty, so the second search, for the secret's first 16 bytes, proves something.
TEST_F(TpmKeystoreTest, TheSecretNeverCrossesToTheTpmInTheClear) {
  TempDir capture;
  const std::string file = capture.file("tpm.pcap");
  ScopedEnv capture_file("TCTI_PCAP_FILE", file.c_str());
  ScopedEnv recorded("TPM2TOOLS_TCTI", ("pcap:" + swtpm_->tcti()).c_str());
  Bytes blob;
  ASSERT_EQ(wrap(secret_, blob), 0);
  Bytes out(32);
  ASSERT_EQ(unwrap(blob, out), 0);
  ASSERT_EQ(out, secret_);
  const Bytes traffic = kx::testing::read_file_bytes(file);
  const Bytes key = kx::testing::read_file_bytes(key_file());
  ASSERT_NE(std::search(traffic.begin(), traffic.end(), key.begin() + 2, key.begin() + 282), traffic.end())
      << "the capture holds the exchange: the key's public part, loaded in the clear";
  EXPECT_EQ(std::search(traffic.begin(), traffic.end(), secret_.begin(), secret_.begin() + 16), traffic.end());
}

TEST_F(TpmKeystoreTest, RefusesDamagedBlobsAndArguments) {
  Bytes blob;
  ASSERT_EQ(wrap(secret_, blob), 0);
  Bytes out(32);
  // Flipping the top bit of the first, a middle and the last byte each gives a refusal, as does a
  // blob one byte short.
  for (size_t at : {size_t{0}, size_t{100}, size_t{255}}) {
    Bytes changed = blob;
    changed[at] ^= 0x80;
    EXPECT_EQ(unwrap(changed, out), kMismatch) << "byte " << at;
  }
  EXPECT_EQ(unwrap(Bytes(blob.begin(), blob.end() - 1), out), kMismatch);
  EXPECT_EQ(keystore_.unwrap(nullptr, nullptr, 256, out.data(), out.size()), kMismatch);
  void* none = nullptr;
  size_t len = 0;
  // Refused in turn: an empty secret, a null output pointer, and a 1024-byte secret. none must
  // stay null after every refusal.
  EXPECT_EQ(keystore_.wrap(nullptr, secret_.data(), 0, &none, &len), kMismatch);
  EXPECT_EQ(keystore_.wrap(nullptr, secret_.data(), secret_.size(), nullptr, &len), kMismatch);
  EXPECT_EQ(keystore_.wrap(nullptr, Bytes(1024).data(), 1024, &none, &len), kMismatch) << "more than a block holds";
  EXPECT_EQ(none, nullptr);
}

TEST_F(TpmKeystoreTest, UnwrapBeforeAnyWrapFailsAndMakesNoKey) {
  Bytes out(32);
  EXPECT_EQ(unwrap(Bytes(256, 1), out), kMismatch);
  // A failed unwrap must not create the config folder.
  EXPECT_FALSE(std::filesystem::exists(config_.path() + "/Lumetrax"));
}

TEST_F(TpmKeystoreTest, ABlobOfAnotherKeyIsRefused) {
  Bytes blob;
  ASSERT_EQ(wrap(secret_, blob), 0);
  TempDir other;
  // A second config folder makes a second key, which refuses the first key's blob.
  ScopedEnv other_user("XDG_CONFIG_HOME", other.path().c_str());
  Bytes other_blob;
  ASSERT_EQ(wrap(secret_, other_blob), 0);
  Bytes out(32);
  EXPECT_EQ(unwrap(blob, out), kMismatch);
  ASSERT_EQ(unwrap(other_blob, out), 0);
  EXPECT_EQ(out, secret_);
}

TEST_F(TpmKeystoreTest, RefusesAKeyFileThatIsNotPrivateOrWhole) {
  Bytes blob;
  ASSERT_EQ(wrap(secret_, blob), 0);
  const Bytes key = kx::testing::read_file_bytes(key_file());
  Bytes out(32);
  // A key readable by others is refused for unwrap and for wrap, and is not rewritten. After its
  // mode is restored, a copy one byte short is refused too.
  ASSERT_EQ(chmod(key_file().c_str(), 0644), 0);
  EXPECT_EQ(unwrap(blob, out), kMismatch);
  EXPECT_EQ(wrap(secret_, out), kMismatch) << "a key file others can read is not replaced";
  EXPECT_EQ(kx::testing::read_file_bytes(key_file()), key);
  ASSERT_EQ(chmod(key_file().c_str(), 0600), 0);
  kx::testing::write_file_bytes(key_file(), Bytes(key.begin(), key.end() - 1));
  EXPECT_EQ(unwrap(blob, out), kMismatch);
}

TEST_F(TpmKeystoreTest, BindsAContainerAndOpensItAgainWithTheDeviceKey) {
  TempDir dir;
  const std::string path = dir.file("device.vault");
  kx_create_params params = kx::testing::light_vault_params(1u << 20, 4096);
  std::string password = kx::testing::kTestPassword;
  kx_vault* vault = nullptr;
  ASSERT_EQ(kx_vault_create(path.c_str(), password.data(), password.size(), &params, &vault), 0);
  void* blob = nullptr;
  size_t blob_len = 0;
  ASSERT_EQ(kx_vault_bind_device(vault, &keystore_, &blob, &blob_len), 0) << kx_last_error_message();
  EXPECT_EQ(blob_len, 256u);
  kx_vault_close(vault);

  // The first field is the struct's own size.
  const kx_open_options options{sizeof(kx_open_options), 0, 0, 0, 0, 0};
  kx_vault* opened = nullptr;
  ASSERT_EQ(kx_vault_open_with_device(path.c_str(), &options, &keystore_, blob, blob_len, &opened), 0)
      << kx_last_error_message();
  EXPECT_EQ(kx_vault_has_slot(opened, 2), 1);
  kx_vault_close(opened);

  // Another user's device key does not open it.
  TempDir other;
  ScopedEnv other_user("XDG_CONFIG_HOME", other.path().c_str());
  // With another config folder the device key differs, so the bound blob no longer opens the
  // vault.
  EXPECT_NE(kx_vault_open_with_device(path.c_str(), &options, &keystore_, blob, blob_len, &opened), 0);
  kx_free(blob);
}

TEST(TpmKeystoreWithoutTpm, AnswersNoAndFailsEveryCall) {
  TempDir config;
  ScopedEnv config_env("XDG_CONFIG_HOME", config.path().c_str());
  // A free local port with nothing listening stands for a machine with no TPM.
  ScopedEnv nothing_listens("TPM2TOOLS_TCTI", kxwin::testing::swtpm_tcti(kxwin::testing::free_local_port()).c_str());
  EXPECT_EQ(kxwin_tpm_available(), 0);
  kx_keystore ks{};
  ks.user = &ks;
  // On failure the keystore struct is left as it was: wrap stays null and user keeps its value.
  EXPECT_EQ(kxwin_tpm_keystore(&ks), 0);
  EXPECT_EQ(ks.wrap, nullptr);
  EXPECT_EQ(ks.user, &ks) << "left untouched";

  const Bytes secret(32, 3);
  void* blob = nullptr;
  size_t len = 0;
  EXPECT_EQ(kxwin::tpm_wrap(nullptr, secret.data(), secret.size(), &blob, &len), kMismatch);
  EXPECT_EQ(blob, nullptr);
  Bytes out(32);
  EXPECT_EQ(kxwin::tpm_unwrap(nullptr, Bytes(256).data(), 256, out.data(), out.size()), kMismatch);
  EXPECT_FALSE(std::filesystem::exists(config.path() + "/Lumetrax/Lumetrax-DeviceKey"));
}

TEST(TpmKeystoreWithoutTpm, UsesTheKernelsResourceManagerWhenNoTctiIsNamed) {
  ScopedEnv unnamed("TPM2TOOLS_TCTI", nullptr);
  // Only meaningful where the kernel's resource manager is absent.
  if (std::filesystem::exists("/dev/tpmrm0")) GTEST_SKIP() << "this machine has a TPM";
  EXPECT_EQ(kxwin_tpm_available(), 0);
}

// Run alone by the test below, in a process of its own: the TPM library reads TSS2_LOG only once.
TEST(TpmLibraryLog, DISABLED_ProbeWithNothingListening) {
  // Disabled so normal runs skip it; the next test runs it in a child process.
  ScopedEnv nothing_listens("TPM2TOOLS_TCTI", kxwin::testing::swtpm_tcti(kxwin::testing::free_local_port()).c_str());
  EXPECT_EQ(kxwin_tpm_available(), 0);
}

// A machine without a TPM is asked now and then; the TPM library's own error lines stay out of the
// program's error output unless the user asked for that log.
TEST(TpmLibraryLog, QuietUnlessTheUserAskedForIt) {
  // Reruns this same binary under the given environment, with only the disabled probe selected.
  const auto probe = [](const std::string& env) {
    return kxwin::testing::sh(env + " " + kxwin::testing::quoted(std::filesystem::read_symlink("/proc/self/exe")) +
                              " --gtest_also_run_disabled_tests --gtest_filter=TpmLibraryLog.DISABLED_*");
  };
  const kxwin::testing::ShellResult quiet = probe("env -u TSS2_LOG");
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(quiet.out.find("ERROR:"), std::string::npos) << quiet.out;
  const kxwin::testing::ShellResult asked = probe("env TSS2_LOG=all+error");
  EXPECT_EQ(asked.code, 0) << asked.out;
  // With the log asked for, a tcti error line must appear, which proves the probe really met an
  // error and so gives the quiet check meaning.
  EXPECT_NE(asked.out.find("ERROR:tcti"), std::string::npos) << asked.out;
}

// The check that a created or stored key is the one the store makes.
TEST(DeviceKeyPublic, AcceptsOnlyAnRsa2048OaepSha256DecryptionKey) {
  // This public area passes. Each entry below breaks one property of it and must then fail.
  TPM2B_PUBLIC good{};
  TPMT_PUBLIC& area = good.publicArea;
  area.type = TPM2_ALG_RSA;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_USERWITHAUTH;
  area.parameters.rsaDetail.keyBits = 2048;
  area.parameters.rsaDetail.scheme.scheme = TPM2_ALG_OAEP;
  area.parameters.rsaDetail.scheme.details.oaep.hashAlg = TPM2_ALG_SHA256;
  area.unique.rsa.size = 256;
  EXPECT_TRUE(kxwin::is_device_key_public(good));

  const std::vector<std::pair<const char*, std::function<void(TPMT_PUBLIC&)>>> changes = {
      {"ECC", [](TPMT_PUBLIC& a) { a.type = TPM2_ALG_ECC; }},
      {"1024 bits", [](TPMT_PUBLIC& a) { a.parameters.rsaDetail.keyBits = 1024; a.unique.rsa.size = 128; }},
      {"no decryption", [](TPMT_PUBLIC& a) { a.objectAttributes &= ~TPMA_OBJECT_DECRYPT; }},
      {"signing too", [](TPMT_PUBLIC& a) { a.objectAttributes |= TPMA_OBJECT_SIGN_ENCRYPT; }},
      {"restricted", [](TPMT_PUBLIC& a) { a.objectAttributes |= TPMA_OBJECT_RESTRICTED; }},
      {"PKCS#1 v1.5", [](TPMT_PUBLIC& a) { a.parameters.rsaDetail.scheme.scheme = TPM2_ALG_RSAES; }},
      {"OAEP SHA-1", [](TPMT_PUBLIC& a) { a.parameters.rsaDetail.scheme.details.oaep.hashAlg = TPM2_ALG_SHA1; }},
      {"short modulus", [](TPMT_PUBLIC& a) { a.unique.rsa.size = 255; }},
  };
  for (const auto& [name, change] : changes) {
    // Each change is applied to a fresh copy of good, so only that one property differs.
    TPM2B_PUBLIC key = good;
    change(key.publicArea);
    EXPECT_FALSE(kxwin::is_device_key_public(key)) << name;
  }
}

}  // namespace
