/*
 * Tests the create-vault dialog's checks and the model's creation path. The CreateChecks tests
 * cover the pure side: which problem CheckCreateInput reports first, how a capacity in GiB becomes
 * a byte size, how RequestFrom reads the KDF and disguise controls, the ".vault" suffix and the
 * strength words. CreateVaultTest runs real creation in a temporary folder through
 * CreateVaultInBackground, with the background runner replaced by an inline call. It checks
 * listing and opening, refusals that leave an existing file untouched, the temporary ".creating-"
 * files, and that the password buffer is wiped on every path.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include "logic/create_vault_checks.h"
#include "logic/kx_status_codes.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "logic/vault_actions.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

// One mebibyte; kMiB << 10 is one GiB.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// A dialog state that passes every check, so each case below changes only what it tests.
CreateDialogInput ValidInput() {
  CreateDialogInput in;
  in.name = "Docs";
  in.path = "/tmp/docs.vault";
  in.capacityGiB = 1;
  in.passwordEmpty = false;
  in.passwordsMatch = true;
  return in;
}

// Creates with no new mapping to be had, so that the password's copy cannot be made: 0 when that
// failure came up with the caller's buffer wiped, 1 when it came up unwiped, 2 when none came up.
int CreateWithNoPagesLeft(const CreateVaultRequest& request) {
  // The password as bytes, the form CreateContainer takes and is expected to wipe.
  std::vector<uint8_t> password(testing::kPassword, testing::kPassword + std::strlen(testing::kPassword));
  NewContainer made;
  std::string error;
  // What a throw needs of thread-local memory (the sanitizers track it) is there before the limit.
  try {
    // Throwing once before the limit lets the runtime set up what a throw needs, so that under the
    // limit only the password copy can fail.
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  kx_last_error_message();
  // A zero address-space limit, soft and hard, makes every new mapping fail, and the lowered hard
  // limit cannot be raised again; this is why the helper runs only in a child process.
  const rlimit noMore{0, 0};
  ::setrlimit(RLIMIT_AS, &noMore);
  try {
    AppModel::CreateContainer(request, password, false, made, error);
  } catch (const std::bad_alloc&) {
    // Only a bad_alloc that reaches here counts; the result is 0 only if every byte of the buffer
    // is zero.
    return std::all_of(password.begin(), password.end(), [](uint8_t b) { return b == 0; }) ? 0 : 1;
  }
  // A creation that ends without throwing never reached the out-of-memory path.
  return 2;
}

// Each case starts from ValidInput and breaks something; the expected text is the first failing
// check, so the order is name, path, full path, capacity range, free space, password,
// confirmation.
TEST(CreateChecks, TheFirstFailingCheckSpeaksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(CreateDialogInput&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"all wrong: the name first",
       [&](CreateDialogInput& in) {
         in = CreateDialogInput{};
         // NaN stands for an empty capacity box, as a later case names it.
         in.capacityGiB = nan;
       },
       texts::kNameMissing},
      {"a name of spaces passes", [](CreateDialogInput& in) { in.name = "   "; }, ""},
      {"no path, bad capacity",
       [&](CreateDialogInput& in) {
         in.path.clear();
         in.capacityGiB = nan;
       },
       texts::kPathMissing},
      {"a relative location, bad capacity",
       [&](CreateDialogInput& in) {
         // "0.1" is a relative location, so the full-path check rejects it before the bad capacity
         // is looked at.
         in.path = "0.1";
         in.capacityGiB = nan;
       },
       texts::kPathNotFull},
      {"a folder, not a file", [](CreateDialogInput& in) { in.path = "/tmp/"; }, texts::kPathNotFull},
      {"empty capacity box", [&](CreateDialogInput& in) { in.capacityGiB = nan; }, texts::kCapacityTooSmall},
      {"below 0.1", [](CreateDialogInput& in) { in.capacityGiB = 0.09; }, texts::kCapacityTooSmall},
      {"exactly 0.1", [](CreateDialogInput& in) { in.capacityGiB = 0.1; }, ""},
      {"the largest", [](CreateDialogInput& in) { in.capacityGiB = kMaxCapacityGiB; }, ""},
      {"above the largest", [](CreateDialogInput& in) { in.capacityGiB = kMaxCapacityGiB + 1; }, "容量最多 16383 GiB"},
      {"infinite", [](CreateDialogInput& in) { in.capacityGiB = INFINITY; }, "容量最多 16383 GiB"},
      {"more than the folder has",
       [](CreateDialogInput& in) {
         in.capacityGiB = 2;
         // 1.5 GiB free against 2 GiB asked; the free-space check speaks before the empty password
         // set on the next line.
         in.freeBytes = 3 * (kMiB << 10) / 2;
         in.passwordEmpty = true;
       },
       "所选位置的可用空间不足：只剩 1.5 GiB"},
      {"exactly what the folder has",
       [](CreateDialogInput& in) {
         in.capacityGiB = 2;
         // Free space equal to the capacity passes: only asking for more than is free fails.
         in.freeBytes = 2 * (kMiB << 10);
       },
       ""},
      {"no password, no confirmation",
       [](CreateDialogInput& in) {
         // With both password flags off, the missing password is named rather than the mismatch.
         in.passwordEmpty = true;
         in.passwordsMatch = false;
       },
       texts::kPasswordMissing},
      {"a password without its confirmation", [](CreateDialogInput& in) { in.passwordsMatch = false; },
       texts::kPasswordsDiffer},
  };
  for (const Case& c : cases) {
    CreateDialogInput in = ValidInput();
    c.change(in);
    EXPECT_EQ(CheckCreateInput(in), c.expected) << c.what;
  }
}

TEST(CreateChecks, SizeIsTruncatedToWholeMiB) {
  // 0.1 GiB is 102.4 MiB, truncated to 102 MiB.
  EXPECT_EQ(SizeBytesFor(0.1), 102 * kMiB);
  EXPECT_EQ(SizeBytesFor(1.5), 1536 * kMiB);
  EXPECT_EQ(SizeBytesFor(1), 1024 * kMiB);
  EXPECT_EQ(SizeBytesFor(kMaxCapacityGiB), uint64_t{16383} << 30);
  // The FAT engine's bound: the data region stays below 2^32 sectors of 4 KiB.
  EXPECT_LT(SizeBytesFor(kMaxCapacityGiB) / 4096, uint64_t{1} << 32);
}

TEST(CreateChecks, RequestTakesKdfAndDisguiseFromTheControls) {
  CreateDialogInput in = ValidInput();
  in.name = " spaced ";
  // Only index 1 selects the light KDF; -1, 0 and 2 do not.
  for (int index : {-1, 0, 2}) {
    in.kdfIndex = index;
    EXPECT_FALSE(RequestFrom(in).lightKdf) << index;
  }
  in.kdfIndex = 1;
  CreateVaultRequest request = RequestFrom(in);
  EXPECT_TRUE(request.lightKdf);
  EXPECT_FALSE(request.hasDisguise);
  EXPECT_EQ(request.disguise, 0);
  // The name goes into the request untrimmed.
  EXPECT_EQ(request.name, " spaced ");
  // ValidInput's 1 GiB becomes 1024 MiB.
  EXPECT_EQ(request.sizeBytes, 1024 * kMiB);

  in.disguiseChecked = true;
  in.profileIndex = 0;
  request = RequestFrom(in);
  EXPECT_TRUE(request.hasDisguise);
  // The disguise number is the profile index plus one (0 gives 1, 2 gives 3), while 0 stands for
  // no disguise.
  EXPECT_EQ(request.disguise, 1);
  EXPECT_TRUE(request.lightKdf) << "read all the same; the model ignores it for a disguised one";
  in.profileIndex = 2;
  EXPECT_EQ(RequestFrom(in).disguise, 3);
}

// A typed location gets ".vault" as the picker's names do, unless its name already ends so.
TEST(CreateChecks, TheContainerFileEndsInVault) {
  // The suffix test ignores case (".VAULT" is kept), a name that is only ".vault" still gets one,
  // and only the last path component counts.
  const std::pair<const char*, const char*> cases[] = {{"/tmp/0.1", "/tmp/0.1.vault"},
                                                       {"/tmp/docs", "/tmp/docs.vault"},
                                                       {"/tmp/docs.VAULT", "/tmp/docs.VAULT"},
                                                       {"/tmp/My.Secret.vault", "/tmp/My.Secret.vault"},
                                                       {"/tmp/.vault", "/tmp/.vault.vault"},
                                                       {"/tmp/a.vault/b", "/tmp/a.vault/b.vault"}};
  for (const auto& [typed, file] : cases) {
    EXPECT_EQ(VaultFilePath(typed), file) << typed;
    CreateDialogInput in = ValidInput();
    in.path = typed;
    // RequestFrom applies the same suffix to the typed path.
    EXPECT_EQ(RequestFrom(in).path, file) << typed;
  }
}

TEST(CreateChecks, StrengthWords) {
  // An empty password shows no strength text, whatever the score.
  EXPECT_EQ(StrengthText(0, true), "");
  EXPECT_EQ(StrengthText(0, false), "强度：很弱");
  EXPECT_EQ(StrengthText(1, false), "强度：弱");
  EXPECT_EQ(StrengthText(2, false), "强度：一般");
  EXPECT_EQ(StrengthText(3, false), "强度：强");
  EXPECT_EQ(StrengthText(4, false), "强度：很强");
  // A score outside 0 to 3 such as -1 falls to the strongest word.
  EXPECT_EQ(StrengthText(-1, false), "强度：很强");
}

class CreateVaultTest : public testing::AppEnv {
 protected:
  // Each request is 0.1 GiB with the light KDF, keeping every container small.
  CreateVaultRequest Request(const std::string& file) {
    CreateDialogInput in = ValidInput();
    in.path = Temp(file);
    in.capacityGiB = 0.1;
    in.kdfIndex = 1;
    return RequestFrom(in);
  }
  int Create(AppModel& model, const CreateVaultRequest& request, std::string* id, bool replace = false) {
    std::vector<uint8_t> password(testing::kPassword, testing::kPassword + std::strlen(testing::kPassword));
    // The runner stands in for the background thread: it counts its calls and runs the work at
    // once on the test's thread.
    int status = CreateVaultInBackground(model, request, password, replace, [&](const auto& work) {
      ++backgroundRuns_;
      work();
    }, id);
    // Whatever the status, the password vector is empty after the call.
    EXPECT_TRUE(password.empty());
    return status;
  }
  // Containers being made, or left half made, in the test's folder.
  std::vector<std::string> Unfinished() const {
    // A name left here means a failed or refused creation did not clean up its temporary file.
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(root_))
      if (file.path().filename().string().starts_with(".creating-")) names.push_back(file.path().filename());
    return names;
  }
  int backgroundRuns_ = 0;
};

TEST_F(CreateVaultTest, CreatesOffTheUiThreadListsAndOpens) {
  auto model = NewModel();
  std::string id;
  ASSERT_EQ(Create(*model, Request("new.vault"), &id), 0) << model->lastError;
  EXPECT_EQ(backgroundRuns_, 1);
  ASSERT_NE(OpenSession(*model, id), nullptr);
  const VaultEntry* entry = model->FindVault(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->path, Temp("new.vault"));
  EXPECT_EQ(entry->name, "Docs");
  kx_fs_volume_info info{};
  ASSERT_EQ(kx_fs_statfs(OpenSession(*model, id)->fs, &info), 0);
  // The volume reports more than 90 MiB but no more than the 102 MiB requested.
  EXPECT_GT(info.total_bytes, 90 * kMiB);
  EXPECT_LE(info.total_bytes, 102 * kMiB);
}

TEST_F(CreateVaultTest, ADisguisedVaultOpensAgainWithItsProfileOnly) {
  auto model = NewModel();
  CreateVaultRequest request = Request("hidden.vault");
  request.hasDisguise = true;
  request.disguise = 1;
  std::string id;
  ASSERT_EQ(Create(*model, request, &id), 0) << model->lastError;
  model->LockVault(id, texts::kReasonUser);
  VaultEntry entry = *model->FindVault(id);
  EXPECT_TRUE(entry.hasDisguise);
  EXPECT_EQ(entry.disguise, 1);

  // OpenContainer opens with the entry's stored settings, disguise included.
  kx_vault* vault = testing::OpenContainer(entry.path, entry);
  ASSERT_NE(vault, nullptr);
  kx_geometry geometry{};
  geometry.size = sizeof geometry;
  ASSERT_EQ(kx_vault_geometry(vault, &geometry), 0);
  EXPECT_EQ(geometry.disguised, 1);
  kx_vault_close(vault);

  VaultEntry plain = entry;
  plain.hasDisguise = false;
  std::string password = testing::kPassword;
  kx_open_options options = OpenOptionsFor(plain);
  // The same entry without its disguise flag fails to open, so the profile is required.
  EXPECT_NE(kx_vault_open(entry.path.c_str(), password.data(), password.size(), &options, &vault), 0);
}

TEST_F(CreateVaultTest, ACoreFailureListsNothing) {
  auto model = NewModel();
  std::string id;
  EXPECT_NE(Create(*model, Request("missing/folder.vault"), &id), 0);
  EXPECT_FALSE(model->lastError.empty());
  EXPECT_TRUE(model->vaults.empty());
  EXPECT_TRUE(model->sessions.empty());
}

TEST_F(CreateVaultTest, TheContainerOfAnOpenVaultIsNeverTheNewFile) {
  auto model = NewModel();
  const std::string id = AddContainer(*model, "open.vault");
  Unlock(*model, id);
  const std::string link = Temp("same-file.vault");
  // A hard link gives a second path to the same file, so the open-container check must compare
  // files, not path strings.
  ASSERT_EQ(::link(Temp("open.vault").c_str(), link.c_str()), 0);

  for (const std::string& path : {Temp("open.vault"), link}) {
    EXPECT_TRUE(IsOpenContainer(*model, path)) << path;
    EXPECT_EQ(CheckCreateTarget(*model, path), texts::kTargetIsOpen) << path;
    // Refused again when the new container is to take its place, even where the user agreed.
    EXPECT_NE(Create(*model, Request(path.substr(path.rfind('/') + 1)), nullptr, true), 0) << path;
    EXPECT_EQ(model->lastError, texts::kTargetIsOpen);
  }
  kx_fs_volume_info info{};
  EXPECT_EQ(kx_fs_statfs(OpenSession(*model, id)->fs, &info), 0) << "the vault in use is intact";
  // No refused attempt left a temporary container behind.
  EXPECT_TRUE(Unfinished().empty());

  std::string other = Temp("other.vault");
  testing::MakeContainer(other);
  EXPECT_EQ(CheckCreateTarget(*model, other), "");
  EXPECT_EQ(CheckCreateTarget(*model, Temp("never-there.vault")), "");
  model->LockVault(id, texts::kReasonUser);
  // Once locked, the file is no longer held by an open vault and may be chosen.
  EXPECT_EQ(CheckCreateTarget(*model, link), "") << "a locked vault's file may be replaced";
  EXPECT_TRUE(std::filesystem::exists(other) && std::filesystem::exists(link)) << "choosing deletes nothing";
}

// The file at the chosen place stays as it was until the new container is whole and takes its
// place, and then only when the user agreed to replace it.
TEST_F(CreateVaultTest, AFileIsReplacedOnlyWhenAgreedAndOnlyByAWholeContainer) {
  auto model = NewModel();
  const std::string path = Temp("old.vault");
  testing::MakeContainer(path, "old password");
  const std::vector<uint8_t> old = ReadFileBytes(path);

  // Not agreed: refused before anything is made.
  EXPECT_EQ(Create(*model, Request("old.vault"), nullptr), -17);
  EXPECT_EQ(model->lastError, texts::kTargetExists);
  // The runner was still called once for the refused attempt.
  EXPECT_EQ(backgroundRuns_, 1);

  // The core refuses the request.
  CreateVaultRequest tooSmall = Request("old.vault");
  tooSmall.sizeBytes = 0;
  // A zero size is refused by the core, which fills lastError.
  EXPECT_NE(Create(*model, tooSmall, nullptr, true), 0);
  EXPECT_FALSE(model->lastError.empty());

  // The place cannot be taken once the container is whole.
  const std::string folder = Temp("folder.vault");
  std::filesystem::create_directories(folder + "/kept");
  // A directory at the target cannot be replaced by the finished container; the error starts with
  // the target path and a colon, and the folder's content survives.
  EXPECT_NE(Create(*model, Request("folder.vault"), nullptr, true), 0);
  EXPECT_EQ(model->lastError.rfind(folder + ": ", 0), 0u) << model->lastError;
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/kept"));

  // None of the failures changed the old file, listed a vault or left a temporary file.
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_TRUE(model->vaults.empty());
  EXPECT_TRUE(model->sessions.empty());
  EXPECT_TRUE(Unfinished().empty());

  std::string id;
  // With agreement, the new container takes the old file's path and opens.
  ASSERT_EQ(Create(*model, Request("old.vault"), &id, true), 0) << model->lastError;
  EXPECT_EQ(model->FindVault(id)->path, path);
  EXPECT_NE(OpenSession(*model, id), nullptr);
  EXPECT_TRUE(Unfinished().empty());
  model->LockVault(id, texts::kReasonUser);
  kx_vault* vault = testing::OpenContainer(path, *model->FindVault(id));
  EXPECT_NE(vault, nullptr) << "the new container, with the new password";
  kx_vault_close(vault);
}

// The core wipes the password it is given: when the first temporary name is taken, the next attempt
// must still make the container under the user's password, not under as many zero bytes.
TEST_F(CreateVaultTest, ATakenTemporaryNameIsTriedAgainUnderTheUsersPassword) {
  // A file already sits at the first temporary name the generator will return.
  const std::string taken = Temp(".creating-0badf00d.vault");
  ASSERT_TRUE(WriteFileBytes(taken, std::string("another program's file")));
  const std::string names[] = {"0badf00d", "600df00d"};
  size_t tries = 0;
  std::vector<uint8_t> password(testing::kPassword, testing::kPassword + std::strlen(testing::kPassword));
  NewContainer made;
  std::string error;
  // The last argument replaces the temporary-name generator: the first call gives the taken name,
  // every later call the second.
  ASSERT_EQ(AppModel::CreateContainer(Request("new.vault"), password, false, made, error,
                                      [&] { return names[std::min<size_t>(tries++, 1)]; }),
            0)
      << error;
  // Two calls: the taken name was skipped, not overwritten.
  EXPECT_EQ(tries, 2u);
  // CreateContainer leaves the container at its temporary name; AddCreatedVault is what lists it.
  EXPECT_EQ(made.path, Temp(".creating-600df00d.vault"));
  EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](uint8_t b) { return b == 0; }))
      << "the caller's copy is wiped";
  // The other program's file keeps its bytes; the expected vector drops the literal's trailing
  // NUL.
  EXPECT_EQ(ReadFileBytes(taken), std::vector<uint8_t>(std::begin("another program's file"),
                                                        std::end("another program's file") - 1));

  auto model = NewModel();
  std::string id;
  ASSERT_EQ(model->AddCreatedVault(Request("new.vault"), made, false, &id), 0) << model->lastError;
  model->LockVault(id, texts::kReasonUser);
  const VaultEntry entry = *model->FindVault(id);
  kx_vault* vault = testing::OpenContainer(entry.path, entry);
  EXPECT_NE(vault, nullptr) << "the user's password opens it";
  kx_vault_close(vault);
  std::string zeros(std::strlen(testing::kPassword), '\0');
  kx_open_options options = OpenOptionsFor(entry);
  vault = nullptr;
  // A password of as many zero bytes is refused as wrong, so the retry used the user's password.
  EXPECT_EQ(kx_vault_open(entry.path.c_str(), zeros.data(), zeros.size(), &options, &vault), core_status::kWrongPassword);
  kx_vault_close(vault);
}

// The password's copy needs pages of its own: when none are left, the caller's buffer is wiped all
// the same before the failure goes up.
TEST_F(CreateVaultTest, ThePasswordIsWipedAlsoWhenItsCopyCannotBeMade) {
  // Runs in a child process because the address-space limit cannot be lifted again; std::_Exit
  // ends the child with the helper's result without running destructors, and code 0 means the
  // buffer was wiped.
  EXPECT_EXIT(std::_Exit(CreateWithNoPagesLeft(Request("new.vault"))), ::testing::ExitedWithCode(0), "");
}

TEST_F(CreateVaultTest, FreeSpaceComesFromTheChosenFolder) {
  // A file not yet there still gives the free space of its folder.
  std::optional<uint64_t> free = FreeBytesAt(Temp("not-yet.vault"));
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // A file the new container replaces gives its room back.
  ASSERT_TRUE(WriteFileBytes(Temp("replaced.vault"), std::string(1 << 20, 'x')));
  const std::optional<uint64_t> withReplaced = FreeBytesAt(Temp("replaced.vault"));
  ASSERT_TRUE(withReplaced.has_value());
  // At an existing file its size counts as free: at least 1 MiB more than at a new name in the
  // same folder.
  EXPECT_GE(*withReplaced, *FreeBytesAt(Temp("not-yet.vault")) + (1u << 20));
  // A missing folder gives no value rather than zero.
  EXPECT_FALSE(FreeBytesAt(Temp("no/such/folder/x.vault")).has_value());
}

TEST_F(CreateVaultTest, AddingAListedFileAgainMakesNoSecondEntry) {
  auto model = NewModel();
  const std::string path = Temp("listed.vault");
  testing::MakeContainer(path);
  model->AddExistingVault(path);
  // A "./" in the path still matches the listed file, so no second entry is made.
  model->AddExistingVault(Temp("./listed.vault"));
  ASSERT_EQ(model->vaults.size(), 1u);
  // The listed name is the file name without ".vault".
  EXPECT_EQ(model->vaults[0].name, "listed");
}

}  // namespace
}  // namespace CorbalantApp
