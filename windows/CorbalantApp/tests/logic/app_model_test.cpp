/*
 * Tests the application model against a fake host and a temporary data folder. The tests cover the
 * first start, a data folder that is open or is a symbolic link, settings and vault list
 * persistence, duplicate detection in AddExistingVault, and the creation parameters a request maps
 * to. They also cover the audit head and key across runs. Each NewModel call is one run, which
 * ends when the model is destroyed; an ended run has written its stop record and the head that the
 * next run checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "logic/audit_status.h"
#include "logic/state_files.h"
#include "logic/state_json.h"
#include "logic/texts.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

using testing::AuditRecord;
using testing::AuditRecords;

class AppModelTest : public testing::AppEnv {
 protected:
  // Reads a data-folder file as text.
  std::string ReadText(const std::string& name) const {
    std::vector<uint8_t> bytes = ReadFileBytes(DataFile(name));
    return {bytes.begin(), bytes.end()};
  }
  void WriteText(const std::string& name, const std::string& text) const {
    // The data folder is made first, so a file can be placed before any model has run.
    ASSERT_TRUE(MakePrivateFolder(dataDir_));
    ASSERT_TRUE(WriteFileBytes(DataFile(name), text));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(DataFile(name)); }
  // The records the application itself wrote, in order.
  static std::vector<AuditRecord> AppRecords(kx_audit* audit) {
    std::vector<AuditRecord> out;
    for (const AuditRecord& r : AuditRecords(audit))
      if (r.event == "app_started" || r.event == "app_stopped" || r.event == "custom") out.push_back(r);
    return out;
  }
  // One orderly run of the application.
  void Run() { NewModel(); }
};

const AuditRecord kStarted{"app_started", "Lumetrax Windows"};
const AuditRecord kStopped{"app_stopped", ""};

TEST_F(AppModelTest, FirstStartMakesAPrivateFolderAKeyAndALogThatBeginsWithTheStartEvent) {
  auto model = NewModel();
  EXPECT_EQ(model->dataDir, dataDir_);
  struct stat st{};
  ASSERT_EQ(::stat(dataDir_.c_str(), &st), 0);
  // Only the permission bits are compared: the folder must be owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(SettingsToJson(model->settings), SettingsToJson(AppSettings{}));
  EXPECT_TRUE(model->vaults.empty());
  EXPECT_TRUE(model->auditChainOk);
  ASSERT_NE(model->audit, nullptr);
  EXPECT_FALSE(ReadText("audit.key").empty());
  std::vector<AuditRecord> records = AuditRecords(model->audit);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), kStarted);
}

// The data folder as found: one of the user's own is made private; a link is refused with a plain
// message, and nothing (key, settings, list, log, device key) is written into where it leads.
TEST_F(AppModelTest, AnOpenDataFolderIsMadePrivateAndALinkedOneRefused) {
  ASSERT_TRUE(MakePrivateFolder(dataDir_));
  // Opened to everyone, so the first model has to tighten it back to 0700 without any notice.
  ASSERT_EQ(::chmod(dataDir_.c_str(), 0777), 0);
  {
    auto model = NewModel();
    EXPECT_EQ(model->TakeNotices(), "");
    struct stat st{};
    ASSERT_EQ(::stat(dataDir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  std::filesystem::remove_all(dataDir_);
  ASSERT_TRUE(MakePrivateFolder(Temp("elsewhere")));
  // The data path becomes a symbolic link to another private folder.
  std::filesystem::create_directory_symlink(Temp("elsewhere"), dataDir_);
  {
    auto model = NewModel();
    EXPECT_EQ(model->TakeNotices(),
              "数据文件夹 " + dataDir_ + " 不可用（是符号链接）：本次运行不保存设置、保险柜列表和审计日志。");
    EXPECT_EQ(model->dataDir, "");
    EXPECT_EQ(model->audit, nullptr);
    // The model still works in memory: an added vault exists, but saving fails and no device key
    // path is given.
    model->AddExistingVault(Temp("a.vault"));
    EXPECT_FALSE(model->SaveSettings());
    EXPECT_EQ(model->DeviceKeyPath(model->vaults.front()), "");
  }
  // Shows that nothing was written through the link.
  EXPECT_TRUE(std::filesystem::is_empty(Temp("elsewhere")));
}

TEST_F(AppModelTest, SettingsAndListPersistAcrossRuns) {
  // A fractional idleMinutes is read as 2; keys missing from the file keep their defaults, such as
  // lockOnSleep.
  WriteText("settings.json", "{\"idleMinutes\":2.9}");
  {
    auto model = NewModel();
    EXPECT_EQ(model->settings.idleMinutes, 2);
    EXPECT_TRUE(model->settings.lockOnSleep);
    model->settings.defaultDrive = "K:";
    model->settings.exportProtectionDefault = true;
    model->SaveSettings();
    // Added after the settings changed, the new entry takes its default drive and its export
    // protection from them.
    model->AddExistingVault(Temp("a.vault"));
  }
  auto model = NewModel();
  EXPECT_EQ(model->settings.idleMinutes, 2);
  EXPECT_EQ(model->settings.defaultDrive, "K:");
  ASSERT_EQ(model->vaults.size(), 1u);
  EXPECT_EQ(model->vaults[0].drive, "K:");
  EXPECT_TRUE(model->vaults[0].exportProtection);
  EXPECT_EQ(model->FindVault(model->vaults[0].id), &model->vaults[0]);
  EXPECT_EQ(model->FindVault("{nope}"), nullptr);
}

TEST_F(AppModelTest, AddExistingVaultNamesByStemAndSkipsAnExactDuplicate) {
  auto model = NewModel();
  model->AddExistingVault(Temp("My.Secret.vault"));
  model->AddExistingVault(Temp("My.Secret.vault"));
  model->AddExistingVault(Temp("my.secret.vault"));  // another file on a case-sensitive file system
  model->AddExistingVault(Temp(".vault"));
  std::filesystem::path cwd = std::filesystem::current_path();
  // Run from root_, the relative spelling names the first file, so the duplicate check goes by the
  // resolved path, not the text given.
  std::filesystem::current_path(root_);
  model->AddExistingVault("./sub/../My.Secret.vault");  // the same file, relative
  std::filesystem::current_path(cwd);
  // Three entries: the two spellings of one file count once, while the case variant and the
  // all-extension name each count separately.
  ASSERT_EQ(model->vaults.size(), 3u);
  EXPECT_EQ(model->vaults[0].name, "My.Secret");
  EXPECT_EQ(model->vaults[0].path, Temp("My.Secret.vault"));
  EXPECT_EQ(model->vaults[1].name, "my.secret");
  EXPECT_EQ(model->vaults[2].name, ".vault");  // a name all extension still names it
  EXPECT_NE(model->vaults[0].id, model->vaults[1].id);
  // The saved list matches the in-memory list as serialized.
  EXPECT_EQ(ReadText("vaults.json"), VaultsToJson(model->vaults));
}

TEST(CreateParams, DisguiseWinsOverLightKeyDerivation) {
  // Each row gives the inputs and the expected fields: a disguise forces both KDF figures to 0
  // whatever lightKdf says, and a light KDF alone gives 65536 and 2.
  struct Case {
    bool hasDisguise, lightKdf;
    uint32_t memcost, iterations;
    uint8_t disguised;
  } cases[] = {{true, true, 0, 0, 1}, {true, false, 0, 0, 1}, {false, true, 65536, 2, 0}, {false, false, 0, 0, 0}};
  for (const Case& c : cases) {
    CreateVaultRequest request;
    request.sizeBytes = 1 << 20;
    // Set in every case, the disguise profile reaches the parameters only when hasDisguise is
    // true.
    request.disguise = 2;
    request.hasDisguise = c.hasDisguise;
    request.lightKdf = c.lightKdf;
    kx_create_params p = CreateParamsFor(request);
    EXPECT_EQ(p.size, 56u);
    EXPECT_EQ(p.size_bytes, 1u << 20);
    EXPECT_EQ(p.kdf_memcost, c.memcost);
    EXPECT_EQ(p.kdf_iterations, c.iterations);
    EXPECT_EQ(p.disguised, c.disguised);
    EXPECT_EQ(p.disguise_profile, c.hasDisguise ? 2 : 0);
    EXPECT_EQ(p.header_flag, 1);
    EXPECT_EQ(p.block_size, 0u);
    EXPECT_STREQ(p.volume_label, "LUMETRAX");
  }
}

TEST_F(AppModelTest, CreateVaultMakesTheEntryAndMountsItsSession) {
  auto model = NewModel();
  model->settings.defaultDrive = "M:";
  CreateVaultRequest request{"新库", Temp("new.vault"), 1 << 20, 0, false, true};
  std::vector<uint8_t> password(testing::kPassword, testing::kPassword + std::strlen(testing::kPassword));
  std::string id;
  ASSERT_EQ(model->CreateVault(request, password, &id), 0) << model->lastError;
  EXPECT_EQ(password, std::vector<uint8_t>(password.size(), 0));  // the core wiped it
  ASSERT_EQ(model->vaults.size(), 1u);
  EXPECT_EQ(model->vaults[0].id, id);
  EXPECT_EQ(model->vaults[0].name, "新库");
  EXPECT_EQ(model->vaults[0].drive, "M:");
  ASSERT_TRUE(model->sessions.count(id));
  // The session mounts at the entry's drive, and the host was given the vault's name as its label.
  EXPECT_EQ(model->sessions[id]->mountPoint, "M:");
  EXPECT_EQ(host_.labels, std::vector<std::string>{"新库"});

  // A path in a folder that does not exist fails creation, sets lastError and leaves the list at
  // one entry; a null id pointer is accepted.
  request.path = Temp("missing/other.vault");
  std::vector<uint8_t> again(password.size(), 'p');
  EXPECT_NE(model->CreateVault(request, again, nullptr), 0);
  EXPECT_FALSE(model->lastError.empty());
  EXPECT_EQ(model->vaults.size(), 1u);
}

TEST_F(AppModelTest, LaterRunsContinueTheLogAndCheckTheSavedHead) {
  Run();
  // An orderly exit leaves a 32-byte head, which the next run checks against the log.
  ASSERT_EQ(ReadText("audit.head").size(), 32u);
  auto model = NewModel();
  EXPECT_TRUE(model->auditChainOk);
  EXPECT_EQ(AppRecords(model->audit), (std::vector<AuditRecord>{kStarted, kStopped, kStarted}));
}

// A damaged head (cut short, grown, or one the log does not hold) is said at start, with what is
// wrong with it, rather than replaced without a word at exit.
TEST_F(AppModelTest, SavedHeadOfAnyOtherSizeIsIgnoredAndAnUnknownOneFailsTheChain) {
  // Heads of any size but 32 leave the chain counted intact and only report the damage with the
  // byte count. A 32-byte head that the log does not hold breaks the chain and is moved to
  // audit.head.mismatch-1.
  struct Case {
    size_t size;
    bool chainOk;
    std::string said;
  } cases[] = {{31, true, "审计链头 audit.head 已损坏（31 字节，应为 32 字节），本次未能核对审计日志链。"},
               {33, true, "审计链头 audit.head 已损坏（33 字节，应为 32 字节），本次未能核对审计日志链。"},
               {10, true, "审计链头 audit.head 已损坏（10 字节，应为 32 字节），本次未能核对审计日志链。"},
               {0, true, "审计链头 audit.head 已损坏（0 字节，应为 32 字节），本次未能核对审计日志链。"},
               {32, false,
                std::string(texts::kAuditHeadMismatch) + " 原来的链头已另存为 " + DataFile("audit.head.mismatch-1") + "。"}};
  Run();
  for (const Case& c : cases) {
    // Each case replaces whatever head the previous case's run left at its exit.
    WriteText("audit.head", std::string(c.size, '\x42'));
    auto model = NewModel();
    EXPECT_EQ(model->auditChainOk, c.chainOk) << c.size;
    EXPECT_EQ(AuditStartNotice(model->auditStatus), c.said) << c.size;
  }
}

// A key file the user's protection cannot open, in the three ways it happens.
struct UnusableKey {
  const char* what;
  // Damages the key file or the fake host before the next run.
  std::function<void(testing::FakeHost&, const std::string& keyFile)> spoil;
  const char* said;  // why the start says the key gave way
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const UnusableKey& key, std::ostream* os) { *os << key.what; }

class UnusableKeyTest : public AppModelTest, public ::testing::WithParamInterface<UnusableKey> {};

TEST_P(UnusableKeyTest, NewKeyStartsAFreshLogAndKeepsTheOldOneAside) {
  // Two runs leave four application records and a saved head to set aside.
  Run();
  Run();
  std::string oldKey = ReadText("audit.key");
  std::string oldLog = ReadText("audit.log");
  std::string oldHead = ReadText("audit.head");
  GetParam().spoil(host_, DataFile("audit.key"));
  // Read after spoiling: empty when the key was deleted or emptied.
  std::string unusableKey = ReadText("audit.key");
  {
    auto model = NewModel();
    EXPECT_TRUE(model->auditChainOk);
    EXPECT_EQ(AppRecords(model->audit), std::vector<AuditRecord>{kStarted});
    // The notice must begin with the case's reason, followed by the kept-files text.
    EXPECT_EQ(AuditStartNotice(model->auditStatus).rfind(GetParam().said + std::string(texts::kAuditKeptForEarlierKey), 0),
              0u)
        << AuditStartNotice(model->auditStatus);
  }
  EXPECT_NE(ReadText("audit.key"), oldKey);
  EXPECT_EQ(ReadText("audit.log.earlier-key-1"), oldLog);
  EXPECT_EQ(ReadText("audit.head.earlier-key-1"), oldHead);

  // A key there was nothing of is not kept.
  EXPECT_EQ(std::filesystem::exists(DataFile("audit.key.earlier-key-1")), !unusableKey.empty());
  // For a key that was not kept, this needs ReadText to give an empty text, which unusableKey then
  // also is.
  EXPECT_EQ(ReadText("audit.key.earlier-key-1"), unusableKey);

  // The old key still opens the kept log, whole.
  host_ = testing::FakeHost();
  std::vector<uint8_t> key;
  // The fresh FakeHost set just above undoes the spoiling, such as the changed user or the
  // truncation, so the old key unprotects again.
  ASSERT_TRUE(host_.Unprotect(std::vector<uint8_t>(oldKey.begin(), oldKey.end()), key));
  kx_audit* old = nullptr;
  // Opening the kept log with the old key, with no repair and all four records, shows that it was
  // moved whole.
  ASSERT_EQ(kx_audit_open(DataFile("audit.log.earlier-key-1").c_str(), key.data(), key.size(), 0, &old), 0);
  EXPECT_EQ(kx_audit_repaired_on_open(old), 0);
  EXPECT_EQ(AppRecords(old), (std::vector<AuditRecord>{kStarted, kStopped, kStarted, kStopped}));
  kx_audit_close(old);
}

// Five cases: another user, a flipped byte and a 31-byte unprotected key are read as unusable,
// while a deleted key and an empty one each get their own reason. Test names come from each case's
// what.
INSTANTIATE_TEST_SUITE_P(
    Keys, UnusableKeyTest,
    ::testing::Values(
        UnusableKey{"OtherUser", [](testing::FakeHost& host, const std::string&) { host.user = 2; },
                    texts::kAuditKeyUnusable},
        UnusableKey{"ChangedByte",
                    [](testing::FakeHost&, const std::string& file) {
                      std::vector<uint8_t> bytes = ReadFileBytes(file);
                      // Flips the lowest bit of the middle byte of the stored key file.
                      bytes[bytes.size() / 2] ^= 1;
                      ASSERT_TRUE(WriteFileBytes(file, bytes));
                    },
                    texts::kAuditKeyUnusable},
        UnusableKey{"WrongSize", [](testing::FakeHost& host, const std::string&) { host.unprotectTruncateTo = 31; },
                    texts::kAuditKeyUnusable},
        UnusableKey{"Deleted", [](testing::FakeHost&, const std::string& file) { std::filesystem::remove(file); },
                    texts::kAuditKeyMissing},
        UnusableKey{"Emptied",
                    [](testing::FakeHost&, const std::string& file) {
                      ASSERT_TRUE(WriteFileBytes(file, std::vector<uint8_t>{}));
                    },
                    texts::kAuditKeyEmpty}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace CorbalantApp
