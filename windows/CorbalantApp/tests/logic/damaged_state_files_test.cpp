// The program's own files damaged, blocked or in the way: the program still starts, says what it
// found, and keeps what the user had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "logic/browser/unicode_text.h"
#include "logic/kx_status_codes.h"
#include "logic/state_files.h"
#include "logic/state_json.h"
#include "logic/texts.h"
#include "logic/unlock_status_text.h"
#include "logic/vault_unlock.h"
#include "support/app_env.h"
#include "support/unprivileged.h"

namespace CorbalantApp {
namespace {

const std::string kTwoVaults =
    R"([{"id":"{00000000-0000-4000-8000-000000000001}","name":"Work","path":"/srv/Work.vault","disguise":2,)"
    R"("exportProtection":true,"policy":"default deny\n","drive":"W:"},)"
    R"({"id":"{00000000-0000-4000-8000-000000000002}","name":"Home","path":"/srv/Home.vault",)"
    R"("exportProtection":false,"policy":"","drive":"H:"}])";
const std::string kSettings = R"({"idleMinutes":5,"lockOnSleep":false,"defaultDrive":"Q:"})";

// An array nested depth deep.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class DamagedStateFilesTest : public testing::AppEnv {
 protected:
  void SetUp() override { ASSERT_TRUE(MakePrivateFolder(dataDir_)); }
  void Write(const std::string& name, const std::string& text) { ASSERT_TRUE(WriteFileBytes(DataFile(name), text)); }
  // Byte for byte, whatever its size.
  std::string Read(const std::string& name) const {
    std::ifstream in(DataFile(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string SetAsideNotice(const std::string& name, const std::string& problem, const char* consequence) const {
    return name + texts::kCannotRead + problem + texts::kSetAsideAs + DataFile(name + ".unreadable-1") +
           texts::kSetAsideEnd + consequence;
  }
};

// Each way a list or settings file can be unusable: the start moves it aside before anything is
// written, says so, and a later save leaves the moved file as it was.
TEST_F(DamagedStateFilesTest, AnUnusableListOrSettingsFileIsMovedAsideAndSaid) {
  struct Case {
    const char* name;
    std::string content;  // empty: a folder stands at the name
    std::string problem;
  } cases[] = {
      {"vaults.json", kTwoVaults.substr(0, kTwoVaults.size() - 5), texts::kUnparsable},
      {"vaults.json", "not json", texts::kUnparsable},
      {"vaults.json", R"({"id":"a"})", texts::kUnparsable},
      {"vaults.json", "[{\"id\":\"a\",\"path\":\"/caf\xE9.vault\"}]", texts::kUnparsable},
      {"vaults.json", "", texts::kIsAFolder},
      {"settings.json", kSettings.substr(0, kSettings.size() - 5), texts::kUnparsable},
      {"settings.json", "[1,2]", texts::kUnparsable},
      {"settings.json", "null", texts::kUnparsable},
      {"settings.json", "{\"defaultDrive\":\"\xFF:\"}", texts::kUnparsable},
      {"settings.json", "", texts::kIsAFolder},
      // Far larger than any list: nested arrays that would take seconds and gigabytes to parse.
      {"vaults.json", std::string(kLargestStateFile / 2 + 1, '[') + std::string(kLargestStateFile / 2 + 1, ']'),
       texts::kFileTooLarge},
      // Within the bound, but nested far deeper than any file of the program: after a good entry,
      // as an entry's member, as a setting.
      {"vaults.json", kTwoVaults.substr(0, kTwoVaults.size() - 1) + "," + Nested(500000) + "]", texts::kUnparsable},
      {"vaults.json", R"([{"id":"{A}","path":"/a.vault","x":)" + Nested(400000) + "}]", texts::kUnparsable},
      {"settings.json", R"({"idleMinutes":5,"x":)" + Nested(500000) + "}", texts::kUnparsable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.content.substr(0, 40));
    const bool isVaults = std::string(c.name) == "vaults.json";
    if (c.content.empty())
      ASSERT_TRUE(std::filesystem::create_directory(DataFile(c.name)));
    else
      Write(c.name, c.content);

    auto model = NewModel();
    EXPECT_EQ(model->TakeNotices(),
              SetAsideNotice(c.name, c.problem, isVaults ? texts::kVaultsEmptied : texts::kSettingsDefaulted));
    EXPECT_TRUE(model->vaults.empty());
    EXPECT_EQ(SettingsToJson(model->settings), SettingsToJson(AppSettings{}));
    EXPECT_EQ(model->AddExistingVault(Temp("other.vault")), "");
    EXPECT_TRUE(model->SaveSettings());
    model.reset();

    const std::string aside = DataFile(std::string(c.name) + ".unreadable-1");
    if (c.content.empty())
      EXPECT_TRUE(std::filesystem::is_directory(aside));
    else
      EXPECT_EQ(Read(std::string(c.name) + ".unreadable-1"), c.content);
    std::filesystem::remove_all(aside);
    std::filesystem::remove(DataFile("vaults.json"));
    std::filesystem::remove(DataFile("settings.json"));
  }
}

// The bound on the program's own files is 1 MiB, to the byte: a file of exactly that size is read,
// one byte more is set aside unread.
TEST_F(DamagedStateFilesTest, OwnFilesAreReadUpToOneMebibyte) {
  std::string settings = kSettings;
  settings.resize(1048576, ' ');
  Write("settings.json", settings);
  EXPECT_EQ(NewModel()->settings.idleMinutes, 5);
  EXPECT_FALSE(std::filesystem::exists(DataFile("settings.json.unreadable-1")));

  settings.push_back(' ');
  Write("settings.json", settings);
  auto model = NewModel();
  EXPECT_EQ(model->TakeNotices(), SetAsideNotice("settings.json", texts::kFileTooLarge, texts::kSettingsDefaulted));
  EXPECT_EQ(model->settings.idleMinutes, AppSettings{}.idleMinutes);
}

// Values far longer than any the program writes: a name is not used (the file's name serves), and
// every value a notice quotes is cut short, so neither the status line nor the mount's label
// carries them whole.
TEST_F(DamagedStateFilesTest, LongValuesAreNotUsedAndQuotedShort) {
  const std::string huge(900000, 'n'), lengthy(30000, 'n');  // the list stays within 1 MiB
  const std::string good = Temp("good.vault"), gone = Temp("gone.vault");
  testing::MakeContainer(good);
  Write("vaults.json", R"([{"id":"{A}","name":")" + huge + R"(","path":")" + good + R"(","drive":")" + lengthy +
                           R"("},{"id":"{B}","path":")" + gone + R"("},{"id":")" + lengthy + R"(","path":"/x.vault"},)" +
                           R"({"id":"{C}","path":")" + lengthy + R"("}])");
  Write("settings.json", R"({"defaultDrive":")" + huge + R"("})");
  auto model = NewModel();
  const std::string notices = model->TakeNotices();
  EXPECT_LT(notices.size(), 2000u);
  const std::string quoted = std::string(texts::kLongestQuote, 'n') + "…";
  EXPECT_NE(notices.find("新保险柜的挂载位置「" + quoted + "」不是 D: 至 Z: 中的盘符"), std::string::npos) << notices;
  EXPECT_NE(notices.find("第 1 项「" + quoted + "」的 name 不能使用，已忽略"), std::string::npos) << notices;
  EXPECT_NE(notices.find("第 3 项「/x.vault」没有可用的编号（id），已略去"), std::string::npos) << notices;
  EXPECT_NE(notices.find("vaults.json 中「" + quoted + "」的容器路径过长"), std::string::npos) << notices;
  ASSERT_EQ(model->vaults.size(), 3u);
  EXPECT_EQ(model->vaults[0].name, "good");
  EXPECT_EQ(model->vaults[0].drive, "V:");
  EXPECT_EQ(model->settings.defaultDrive, "V:");

  // A name from the command line is cut to what the list takes, and so is the mount's label.
  const std::string longFile = Temp(std::string(300, 'L') + ".vault");
  EXPECT_EQ(model->AddExistingVault(longFile), "");
  EXPECT_EQ(model->vaults.back().name, std::string(kLongestVaultName, 'L'));
  Unlock(*model, model->vaults[0].id);
  ASSERT_EQ(host_.labels.size(), 1u);
  EXPECT_EQ(host_.labels[0], "good");
}

// An entry named "" (as an earlier version listed a file named ".vault") is listed, and labels its
// mount, under its file's name; a mount point that is no text is said as one given as text.
TEST_F(DamagedStateFilesTest, ANamelessEntryTakesItsFilesNameAndAMountPointOfAnyTypeIsSaid) {
  const std::string good = Temp("good.vault");
  testing::MakeContainer(good);
  const std::string list = R"([{"id":"{A}","name":"","path":")" + good + R"(","drive":5}])";
  Write("vaults.json", list);
  auto model = NewModel();
  EXPECT_EQ(model->TakeNotices(), "vaults.json 中有无法使用的内容：第 1 项「" + ShortenedText(good, texts::kLongestQuote) +
                                      "」的挂载位置「5」不是 D: 至 Z: 中的盘符，已改用 V:。原文件已另存为 " +
                                      DataFile("vaults.json.unreadable-1") + "。");
  ASSERT_EQ(model->vaults.size(), 1u);
  EXPECT_EQ(model->vaults[0].name, "good");
  EXPECT_EQ(model->vaults[0].drive, "V:");
  Unlock(*model, "{A}");
  ASSERT_EQ(host_.labels.size(), 1u);
  EXPECT_EQ(host_.labels[0], "good");
}

// Types and ranges inside a settings file that parses are the reader's business, as is an empty
// file: nothing of the user's is lost by reading them with defaults.
TEST_F(DamagedStateFilesTest, OddValuesAndEmptyFilesAreReadInPlace) {
  for (const auto& [name, text] : {std::pair{"settings.json", std::string(R"({"idleMinutes":"5","captureGuard":7})")},
                                   {"settings.json", ""},
                                   {"settings.json", "\xEF\xBB\xBF"},
                                   {"vaults.json", ""}}) {
    SCOPED_TRACE(name + (" " + text));
    Write(name, text);
    auto model = NewModel();
    EXPECT_EQ(model->TakeNotices(), "");
    EXPECT_FALSE(std::filesystem::exists(DataFile(std::string(name) + ".unreadable-1")));
  }
}

// Entries and values that cannot be used: said, the original kept aside once, and the file written
// again with what could be used, so the next start has nothing more to say or to keep.
TEST_F(DamagedStateFilesTest, UnusableContentIsSaidAndTheOriginalKeptAsideOnce) {
  const std::string good = Temp("good.vault");
  ASSERT_TRUE(WriteFileBytes(good, std::string("a container")));
  const std::string list = R"([{"id":7,"name":"Numbered","path":")" + good + R"("},"bare",null,)" +
                           R"({"id":"{G}","name":"Good","path":")" + good + R"(","drive":"../weird-mnt"}])";
  const std::string settings = R"({"idleMinutes":5,"defaultDrive":"../weird-mnt2"})";
  Write("vaults.json", list);
  Write("settings.json", settings);
  auto model = NewModel();
  EXPECT_EQ(model->TakeNotices(),
            "settings.json 中有无法使用的内容：新保险柜的挂载位置「../weird-mnt2」不是 D: 至 Z: 中的盘符，已改用 V:"
            "。原文件已另存为 " + DataFile("settings.json.unreadable-1") + "。 "
            "vaults.json 中有无法使用的内容：第 1 项「Numbered」没有可用的编号（id），已略去；"
            "第 2 项（\"bare\"）不是保险柜条目，已略去；第 3 项（null）不是保险柜条目，已略去；"
            "第 4 项「Good」的挂载位置「../weird-mnt」不是 D: 至 Z: 中的盘符，已改用 V:"
            "。原文件已另存为 " + DataFile("vaults.json.unreadable-1") + "。");
  ASSERT_EQ(model->vaults.size(), 1u);
  EXPECT_EQ(model->vaults[0].drive, "V:");
  EXPECT_EQ(model->settings.defaultDrive, "V:");
  EXPECT_EQ(model->settings.idleMinutes, 5);
  EXPECT_EQ(Read("vaults.json.unreadable-1"), list);
  EXPECT_EQ(Read("settings.json.unreadable-1"), settings);
  EXPECT_EQ(Read("vaults.json"), VaultsToJson(model->vaults));
  EXPECT_EQ(Read("settings.json"), SettingsToJson(model->settings));
  model.reset();
  EXPECT_EQ(NewModel()->TakeNotices(), "");
  EXPECT_FALSE(std::filesystem::exists(DataFile("vaults.json.unreadable-2")));

  // No copy can be made: the file stays as it is, and no save goes over it.
  Write("vaults.json", list);
  ASSERT_EQ(::chmod(dataDir_.c_str(), 0500), 0);
  EXPECT_EQ(testing::RunUnprivileged(root_,
                                     [&] {
                                       auto held = NewModel();
                                       const std::string notices = held->TakeNotices();
                                       if (notices.find(std::string("。原文件未能另存（Permission denied") +
                                                        texts::kNotSetAsideEnd) == std::string::npos)
                                         return 1;
                                       held->AddExistingVault(Temp("other.vault"));
                                       return held->TakeNotices() == std::string(texts::kVaultsSaveFailedPrefix) +
                                                                        texts::kHeldUnreadFile +
                                                                        texts::kVaultsSaveFailedSuffix
                                                  ? 0
                                                  : 2;
                                     }),
            0);
  ASSERT_EQ(::chmod(dataDir_.c_str(), 0700), 0);
  EXPECT_EQ(Read("vaults.json"), list);
}

// A FIFO opened for reading waits for a writer; the start must not.
TEST_F(DamagedStateFilesTest, AFifoInPlaceOfAnyOwnFileDoesNotHoldTheStart) {
  for (const char* name : {"settings.json", "vaults.json", "audit.key", "audit.head"}) {
    std::filesystem::remove_all(dataDir_);
    ASSERT_TRUE(MakePrivateFolder(dataDir_));
    ASSERT_EQ(::mkfifo(DataFile(name).c_str(), 0600), 0) << name;
    ::alarm(30);  // a hang ends the test program instead of stalling the run
    auto model = NewModel();
    ::alarm(0);
    const std::string notices = model->TakeNotices();
    model.reset();
    const std::string aside = DataFile(std::string(name) + ".unreadable-1");
    if (std::string(name).ends_with(".json")) {
      EXPECT_NE(notices.find(name + (texts::kCannotRead + std::string(texts::kNotARegularFile))), std::string::npos);
      struct stat st{};
      EXPECT_TRUE(::lstat(aside.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << aside;
    }
  }
}

// The reported case: a list the user cannot read any more, as that user (root reads it anyway).
TEST_F(DamagedStateFilesTest, AListWithoutReadPermissionIsMovedAsideNotOverwritten) {
  Write("vaults.json", kTwoVaults);
  ASSERT_EQ(::chmod(DataFile("vaults.json").c_str(), 0), 0);
  const std::string expected = SetAsideNotice("vaults.json", "Permission denied", texts::kVaultsEmptied);
  EXPECT_EQ(testing::RunUnprivileged(root_,
                                     [&] {
                                       auto model = NewModel();
                                       if (model->TakeNotices() != expected) return 1;
                                       model->AddExistingVault(Temp("other.vault"));
                                       return model->vaults.size() == 1 ? 0 : 2;
                                     }),
            0);
  ASSERT_EQ(::chmod(DataFile("vaults.json.unreadable-1").c_str(), 0600), 0);
  EXPECT_EQ(Read("vaults.json.unreadable-1"), kTwoVaults);
  EXPECT_EQ(VaultsFromJson(ReadFileBytes(DataFile("vaults.json")))->size(), 1u);
}

// In a folder the user may read but not change, an unreadable list stays where it is, and no save
// goes over it.
TEST_F(DamagedStateFilesTest, AnUnreadableFileThatCannotBeMovedIsNeverWritten) {
  Write("vaults.json", kTwoVaults);
  ASSERT_EQ(::chmod(DataFile("vaults.json").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dataDir_.c_str(), 0500), 0);
  const std::string expected = std::string("vaults.json") + texts::kCannotRead + "Permission denied" +
                               texts::kNotSetAside + "Permission denied" + texts::kNotSetAsideEnd +
                               texts::kVaultsEmptied;
  const std::string refused =
      std::string(texts::kVaultsSaveFailedPrefix) + texts::kHeldUnreadFile + texts::kVaultsSaveFailedSuffix;
  EXPECT_EQ(testing::RunUnprivileged(root_,
                                     [&] {
                                       auto model = NewModel();
                                       if (model->TakeNotices().find(expected) != 0) return 1;
                                       model->AddExistingVault(Temp("other.vault"));
                                       return model->TakeNotices() == refused ? 0 : 2;
                                     }),
            0);
  ASSERT_EQ(::chmod(dataDir_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(DataFile("vaults.json").c_str(), 0600), 0);
  EXPECT_EQ(Read("vaults.json"), kTwoVaults);
}

// A data folder the user cannot read (0300 still lets files be opened by name, 000 not even that):
// the start says so, and nothing in it is written over in that run, neither by the saves of the
// list and the settings nor by the audit log and its head, and the saves say why.
TEST_F(DamagedStateFilesTest, NothingInADataFolderThatCannotBeReadIsWrittenOver) {
  {
    auto first = NewModel();
    first->AddExistingVault(Temp("v1.vault"));
    first->settings.idleMinutes = 5;
    ASSERT_TRUE(first->SaveSettings());
  }
  const auto snapshot = [&] {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& file : std::filesystem::directory_iterator(dataDir_))
      files[file.path().filename()] = ReadFileBytes(file.path());
    return files;
  };
  const auto before = snapshot();
  ASSERT_EQ(before.count("audit.head"), 1u);
  ASSERT_EQ(before.count("vaults.json"), 1u);
  const std::string unreadable = texts::kDataFolderPrefix + dataDir_ + texts::kDataFolderUnreadable + "Permission denied";
  for (mode_t mode : {0300, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(dataDir_.c_str(), mode), 0);
    EXPECT_EQ(testing::RunUnprivileged(root_,
                                       [&] {
                                         auto model = NewModel();
                                         if (model->TakeNotices() != texts::kDataFolderPrefix + dataDir_ +
                                                                         texts::kCannotRead + "Permission denied" +
                                                                         texts::kDataFolderSuffix)
                                           return 1;
                                         if (!model->vaults.empty() || model->audit != nullptr) return 2;
                                         if (model->auditStatus.offReason != unreadable) return 3;
                                         // As the command line adds a container.
                                         model->AddExistingVault(Temp("v2.vault"));
                                         model->SaveSettings();
                                         return model->TakeNotices() == texts::kVaultsSaveFailedPrefix + unreadable +
                                                                            texts::kVaultsSaveFailedSuffix + " " +
                                                                            texts::kSettingsSaveFailedPrefix +
                                                                            unreadable + texts::kSettingsSaveFailedSuffix
                                                    ? 0
                                                    : 4;
                                       }),
              0);
    ASSERT_EQ(::chmod(dataDir_.c_str(), 0700), 0);
    EXPECT_EQ(snapshot(), before);
  }
}

// An audit chain head that cannot be read is left as it stands at exit too, a link included.
TEST_F(DamagedStateFilesTest, AnUnreadableChainHeadIsNotWrittenOver) {
  ASSERT_TRUE(WriteFileBytes(Temp("kept-head"), std::string(32, 'h')));
  const std::function<void()> cases[] = {
      [&] { ASSERT_EQ(::symlink(Temp("kept-head").c_str(), DataFile("audit.head").c_str()), 0); },
      [&] { ASSERT_TRUE(std::filesystem::create_directory(DataFile("audit.head"))); }};
  for (const auto& make : cases) {
    NewModel().reset();
    ASSERT_TRUE(std::filesystem::remove(DataFile("audit.head")));
    make();
    NewModel().reset();
    EXPECT_TRUE(IsSymbolicLink(DataFile("audit.head")) || std::filesystem::is_directory(DataFile("audit.head")));
    std::filesystem::remove(DataFile("audit.head"));
  }
  EXPECT_EQ(ReadFileBytes(Temp("kept-head")), std::vector<uint8_t>(32, 'h'));
}

// A file or a link where the data folder should be: the start says which and where, and so does
// every save that then has nowhere to go, instead of blaming the environment.
TEST_F(DamagedStateFilesTest, AFileOrALinkInPlaceOfTheDataFolderIsNamedWithItsPlace) {
  ASSERT_TRUE(MakePrivateFolder(Temp("elsewhere")));
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { ASSERT_TRUE(WriteFileBytes(dataDir_, std::string("not a folder"))); }, texts::kIsAFile},
      {[&] { ASSERT_EQ(::symlink(Temp("elsewhere").c_str(), dataDir_.c_str()), 0); }, texts::kIsALink}};
  for (const auto& [make, problem] : cases) {
    SCOPED_TRACE(problem);
    std::filesystem::remove_all(dataDir_);
    make();
    auto model = NewModel();
    EXPECT_EQ(model->TakeNotices(), texts::kDataFolderRefusedPrefix + dataDir_ + texts::kDataFolderRefusedMiddle +
                                        problem + texts::kDataFolderRefusedSuffix);
    const std::string where = texts::kDataFolderPrefix + dataDir_ + texts::kDataFolderUnusable + problem;
    EXPECT_FALSE(model->SaveSettings());
    EXPECT_EQ(model->TakeNotices(),
              std::string(texts::kSettingsSaveFailedPrefix) + where + texts::kSettingsSaveFailedSuffix);
    EXPECT_EQ(model->auditStatus.offReason, where);
  }
  EXPECT_TRUE(std::filesystem::is_empty(Temp("elsewhere")));
}

// Every save of the list that does not reach the disk says so, with the system's reason.
TEST_F(DamagedStateFilesTest, AFailedSaveOfTheListIsSaidWithItsReason) {
  auto model = NewModel();
  ASSERT_TRUE(std::filesystem::create_directory(DataFile("vaults.json")));
  EXPECT_EQ(model->AddExistingVault(Temp("a.vault")), "");
  EXPECT_EQ(model->vaults.size(), 1u);
  EXPECT_FALSE(model->SaveVaults());
  EXPECT_EQ(model->TakeNotices(),  // two failed saves, said once
            std::string(texts::kVaultsSaveFailedPrefix) + "Is a directory" + texts::kVaultsSaveFailedSuffix);
  EXPECT_EQ(model->TakeNotices(), "");
  std::filesystem::remove(DataFile("vaults.json"));

  ASSERT_EQ(::chmod(dataDir_.c_str(), 0500), 0);
  const std::string readOnly =
      std::string(texts::kSettingsSaveFailedPrefix) + "Permission denied" + texts::kSettingsSaveFailedSuffix;
  EXPECT_EQ(testing::RunUnprivileged(root_,
                                     [&] {
                                       auto again = NewModel();
                                       again->TakeNotices();
                                       again->AddExistingVault(Temp("b.vault"));
                                       const bool listSaid = again->TakeNotices().find("Permission denied") !=
                                                             std::string::npos;
                                       again->SaveSettings();
                                       return listSaid && again->TakeNotices() == readOnly ? 0 : 1;
                                     }),
            0);
  ASSERT_EQ(::chmod(dataDir_.c_str(), 0700), 0);
}

// A copied or hand-edited list: an id taken by an earlier entry is given up for a new one, once and
// for good, so no action on one entry reaches the other; paths that cannot be opened are said now.
TEST_F(DamagedStateFilesTest, RepeatedIdsAndUnusablePathsAreSaidWhenTheListIsRead) {
  const std::string id = "{00000000-0000-4000-8000-000000000001}";
  for (const char* file : {"Work.vault", "Copy.vault"}) ASSERT_TRUE(WriteFileBytes(Temp(file), std::string("v")));
  Write("vaults.json", R"([{"id":")" + id + R"(","name":"Work","path":")" + Temp("Work.vault") + R"("},)" +
                           R"({"id":")" + id + R"(","name":"Copy","path":")" + Temp("Copy.vault") + R"("},)" +
                           R"({"id":"{B}","name":"","path":""},)" +
                           R"({"id":"{C}","name":"Relative","path":"photos/2024.vault"},)" +
                           R"({"id":"{D}","name":"Nul","path":"/srv/a\u0000b.vault"},)" +
                           R"({"id":"{E}","name":"Folder","path":"/srv/"},)" +
                           R"({"id":"{F}","name":"Gone","path":")" + Temp("gone/Gone.vault") + R"("}])");
  auto model = NewModel();
  const auto entry = [](const std::string& name) { return texts::kListedEntryPrefix + name + texts::kListedEntryMiddle; };
  EXPECT_EQ(model->TakeNotices(),
            entry("Copy") + texts::kListedIdRepeated + " " +
                entry("{B}") + texts::kContainerPathEmpty + texts::kListedPathSuffix + " " +
                entry("Relative") + texts::kContainerPathNotFullPrefix + "photos/2024.vault" +
                texts::kContainerPathNotFullSuffix + texts::kListedPathSuffix + " " +
                entry("Nul") + texts::kContainerPathInvalid + texts::kListedPathSuffix + " " +
                entry("Folder") + texts::kContainerPathInvalid + texts::kListedPathSuffix + " " +
                "vaults.json 中「Gone」的容器文件不存在：" + Temp("gone/Gone.vault") + "。");
  ASSERT_EQ(model->vaults.size(), 7u);
  EXPECT_EQ(model->vaults[0].id, id);
  const std::string newId = model->vaults[1].id;
  EXPECT_NE(newId, id);
  EXPECT_EQ(model->FindVault(newId)->name, "Copy");
  // Kept under the new id: the next start finds nothing to change.
  EXPECT_EQ(NewModel()->vaults[1].id, newId);

  // The unlock refuses such a path rather than look for it in the working folder.
  std::vector<uint8_t> password(testing::kPassword, testing::kPassword + sizeof testing::kPassword - 1);
  const int status = UnlockWithPassword(*model, "{C}", password);
  EXPECT_EQ(UnlockStatusText(status, model->lastError),
            texts::kUnlockFailed + std::string(texts::kContainerPathNotFullPrefix) + "photos/2024.vault" +
                texts::kContainerPathNotFullSuffix);
}

TEST_F(DamagedStateFilesTest, APathThatIsNotUtf8IsRefusedWhenAdded) {
  auto model = NewModel();
  const std::string path = Temp("caf\xE9.vault");
  EXPECT_EQ(model->AddExistingVault(path), texts::kPathNotUtf8 + path);
  EXPECT_TRUE(model->vaults.empty());
  EXPECT_FALSE(std::filesystem::exists(DataFile("vaults.json")));
  EXPECT_EQ(model->AddExistingVault(Temp("café.vault")), "");
  EXPECT_EQ(model->vaults.size(), 1u);
}

// What stands at a listed vault's path is said in the unlock's status line.
TEST_F(DamagedStateFilesTest, UnlockSaysWhatIsWrongWithTheContainerFile) {
  ASSERT_TRUE(std::filesystem::create_directory(Temp("folder.vault")));
  ASSERT_EQ(::mkfifo(Temp("fifo.vault").c_str(), 0600), 0);
  struct Case {
    const char* file;
    std::string line;
  } cases[] = {
      {"missing.vault", std::string(texts::kUnlockFailed) + texts::kContainerMissing + Temp("missing.vault")},
      {"folder.vault", std::string(texts::kUnlockFailed) + "无法打开文件（Is a directory）"},
      {"fifo.vault", std::string(texts::kUnlockFailed) + "不是普通文件"},
  };
  auto model = NewModel();
  for (const Case& c : cases) {
    model->AddExistingVault(Temp(c.file));
    std::vector<uint8_t> password(testing::kPassword, testing::kPassword + sizeof testing::kPassword - 1);
    const int status = UnlockWithPassword(*model, model->vaults.back().id, password);
    EXPECT_EQ(UnlockStatusText(status, model->lastError), c.line) << c.file;
  }
}

}  // namespace
}  // namespace CorbalantApp
