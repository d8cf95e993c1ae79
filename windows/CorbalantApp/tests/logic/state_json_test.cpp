#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "logic/state_json.h"

namespace CorbalantApp {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SettingsJson, WritesEveryMemberInOrderAndReadsItBack) {
  AppSettings s;
  s.idleMinutes = 30;
  s.lockOnSleep = false;
  s.panicNoConfirm = true;
  s.defaultDrive = "W:";
  s.fileAssocAsked = true;
  std::string text = SettingsToJson(s);
  EXPECT_EQ(text,
            "{\"idleMinutes\":30,\"lockOnSleep\":false,\"lockOnSessionLock\":true,\"exportProtectionDefault\":false,"
            "\"panicNoConfirm\":true,\"captureGuard\":true,\"defaultDrive\":\"W:\",\"fileAssocAsked\":true}");
  std::optional<AppSettings> back = SettingsFromJson(Bytes(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(SettingsToJson(*back), text);
}

TEST(SettingsJson, EmptyTextMissingOrWrongMembersKeepTheirDefaults) {
  const std::string defaults = SettingsToJson(AppSettings{});
  for (const char* text : {"", "\xEF\xBB\xBF", "{}",
                           "{\"lockOnSleep\":\"no\",\"idleMinutes\":\"5\",\"defaultDrive\":7,\"captureGuard\":null}"}) {
    std::optional<AppSettings> s = SettingsFromJson(Bytes(text));
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(SettingsToJson(*s), defaults) << text;
  }
}

// Such a file holds what the user had: it is not read as the defaults.
TEST(SettingsJson, TextThatIsNotAnObjectGivesNothing) {
  for (const char* text : {"not json", "[1,2]", "{\"idleMinutes\":", "null", "{\"defaultDrive\":\"\xFF:\"}"})
    EXPECT_FALSE(SettingsFromJson(Bytes(text))) << text;
}

TEST(SettingsJson, IdleMinutesAreCutTowardZeroAndBounded) {
  struct Case {
    const char* value;
    int32_t minutes;
  } cases[] = {{"5", 5}, {"2.9", 2}, {"-2.9", 0}, {"0", 0}, {"-7", 0}, {"240", kIdleMinutesMax},
               {"241", kIdleMinutesMax}, {"4294967296", kIdleMinutesMax}, {"1e300", kIdleMinutesMax},
               {"18446744073709551615", kIdleMinutesMax}, {"-1e300", 0}};
  for (const Case& c : cases) {
    AppSettings s = SettingsFromJson(Bytes(std::string("{\"idleMinutes\":") + c.value + "}")).value();
    EXPECT_EQ(s.idleMinutes, c.minutes) << c.value;
    EXPECT_TRUE(s.lockOnSleep);
    EXPECT_EQ(s.defaultDrive, "V:");
  }
}

TEST(SettingsJson, ByteOrderMarkIsDropped) {
  AppSettings s = SettingsFromJson(Bytes("\xEF\xBB\xBF{\"idleMinutes\":5,\"defaultDrive\":\"Q:\"}")).value();
  EXPECT_EQ(s.idleMinutes, 5);
  EXPECT_EQ(s.defaultDrive, "Q:");
}

TEST(VaultsJson, RoundTripKeepsOrderAndWritesDisguiseOnlyWhenSet) {
  VaultEntry plain{"{00000000-0000-4000-8000-000000000001}", "Work", "/home/u/Work.vault", 0, false, true,
                   "default allow\n", "W:"};
  VaultEntry disguised{"{00000000-0000-4000-8000-000000000002}", "照片", "/home/u/照片.bin", 0, true, false, "", "V:"};
  std::string text = VaultsToJson({plain, disguised});
  EXPECT_EQ(text,
            "[{\"id\":\"{00000000-0000-4000-8000-000000000001}\",\"name\":\"Work\",\"path\":\"/home/u/Work.vault\","
            "\"exportProtection\":true,\"policy\":\"default allow\\n\",\"drive\":\"W:\"},"
            "{\"id\":\"{00000000-0000-4000-8000-000000000002}\",\"name\":\"照片\",\"path\":\"/home/u/照片.bin\","
            "\"disguise\":0,\"exportProtection\":false,\"policy\":\"\",\"drive\":\"V:\"}]");
  std::vector<VaultEntry> back = VaultsFromJson(Bytes("\xEF\xBB\xBF" + text)).value();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_FALSE(back[0].hasDisguise);
  EXPECT_TRUE(back[1].hasDisguise);
  EXPECT_EQ(back[1].disguise, 0);
  EXPECT_EQ(VaultsToJson(back), text);
}

TEST(VaultsJson, ReadsWhatItCanAndDropsEntriesWithoutId) {
  UnusableContent said;
  std::vector<VaultEntry> back = VaultsFromJson(Bytes(
      R"([{"name":"no id"}, {"id":"","name":"empty id"}, 7, "text", {"id":5},
          {"id":"a","disguise":2.9,"drive":3,"exportProtection":"yes"},
          {"id":"b","disguise":300}, {"id":"c","disguise":-1}, {"id":"d","disguise":"1"}])"), &said).value();
  EXPECT_EQ(said, (UnusableContent{"第 1 项「no id」没有可用的编号（id），已略去",
                                   "第 2 项「empty id」没有可用的编号（id），已略去",
                                   "第 3 项（7）不是保险柜条目，已略去",
                                   "第 4 项（\"text\"）不是保险柜条目，已略去",
                                   "第 5 项没有可用的编号（id），已略去",
                                   "第 6 项的挂载位置「3」不是 D: 至 Z: 中的盘符，已改用 V:",
                                   "第 6 项的 exportProtection 不能使用，已忽略",
                                   "第 7 项的 disguise 不能使用，已忽略",
                                   "第 8 项的 disguise 不能使用，已忽略",
                                   "第 9 项的 disguise 不能使用，已忽略"}));
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].id, "a");
  EXPECT_TRUE(back[0].hasDisguise);
  EXPECT_EQ(back[0].disguise, 2);
  EXPECT_EQ(back[0].drive, "V:");  // the literal default, whatever the settings say
  EXPECT_FALSE(back[0].exportProtection);
  for (size_t i = 1; i < back.size(); ++i) EXPECT_FALSE(back[i].hasDisguise) << back[i].id;
}

// What a copied or hand-edited list may hold: an entry numbered by a number (beside a real
// container's path), a bare string, null, arrays in place of entries, a name that is no text, mount
// points that are no letter the mount-folder lists offer. Each is said; a nameless entry is named
// after its file.
TEST(VaultsJson, SaysEveryEntryAndValueItCannotUse) {
  std::string longName;
  for (int i = 0; i < 60; ++i) longName += "长";
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> kept;  // name and drive of each entry kept
    UnusableContent said;
  } cases[] = {
      {R"([{"id":7,"name":"Numbered","path":"/srv/n.vault"},"bare",null,)"
       R"({"id":"{G}","name":"Good","path":"/srv/g.vault","drive":"G:"}])",
       {{"Good", "G:"}},
       {"第 1 项「Numbered」没有可用的编号（id），已略去", "第 2 项（\"bare\"）不是保险柜条目，已略去",
        "第 3 项（null）不是保险柜条目，已略去"}},
      {R"([[1,2],[{"id":"{A}"}]])",
       {},
       {"第 1 项（[1,2]）不是保险柜条目，已略去", "第 2 项（[{\"id\":\"{A}\"}]）不是保险柜条目，已略去"}},
      {R"([{"id":"{N}","name":{"zh":"工作"},"path":"/srv/Work.vault"},{"id":"{M}","path":"/srv/Home.vault"}])",
       {{"Work", "V:"}, {"Home", "V:"}},
       {"第 1 项「/srv/Work.vault」的 name 不能使用，已忽略"}},
      // A lower-case letter names the same mount folder as its upper case.
      {R"([{"id":"{D}","name":"W","path":"/w.vault","drive":"../weird-mnt"},)"
       R"({"id":"{E}","name":"C","path":"/c.vault","drive":"C:"},{"id":"{F}","name":"l","path":"/l.vault","drive":"e:"},)"
       R"({"id":"{H}","name":"Z","path":"/z.vault","drive":"Z:"},{"id":"{I}","name":"P","path":"/p.vault","drive":"D:/../../x"},)"
       R"({"id":"{J}","name":"X","path":"/x.vault","drive":"E:x"},{"id":"{K}","name":"N","path":"/n.vault","drive":3}])",
       {{"W", "V:"}, {"C", "V:"}, {"l", "E:"}, {"Z", "Z:"}, {"P", "V:"}, {"X", "V:"}, {"N", "V:"}},
       {"第 1 项「W」的挂载位置「../weird-mnt」不是 D: 至 Z: 中的盘符，已改用 V:",
        "第 2 项「C」的挂载位置「C:」不是 D: 至 Z: 中的盘符，已改用 V:",
        "第 5 项「P」的挂载位置「D:/../../x」不是 D: 至 Z: 中的盘符，已改用 V:",
        "第 6 项「X」的挂载位置「E:x」不是 D: 至 Z: 中的盘符，已改用 V:",
        "第 7 项「N」的挂载位置「3」不是 D: 至 Z: 中的盘符，已改用 V:"}},
      // A mount point that is no text is said as one given as text, with its value as the file gives it.
      {R"([{"id":"{A}","name":"v","path":"/v.vault","drive":5},{"id":"{B}","name":"o","path":"/o.vault","drive":{"at": "E:"}},)"
       R"({"id":"{C}","name":"n","path":"/n.vault","drive":null},{"id":"{D}","name":"a","path":"/a.vault","drive":["E:"]}])",
       {{"v", "V:"}, {"o", "V:"}, {"n", "V:"}, {"a", "V:"}},
       {"第 1 项「v」的挂载位置「5」不是 D: 至 Z: 中的盘符，已改用 V:",
        "第 2 项「o」的挂载位置「{\"at\":\"E:\"}」不是 D: 至 Z: 中的盘符，已改用 V:",
        "第 3 项「n」的挂载位置「null」不是 D: 至 Z: 中的盘符，已改用 V:",
        "第 4 项「a」的挂载位置「[\"E:\"]」不是 D: 至 Z: 中的盘符，已改用 V:"}},
      // An empty name is no name: the entry is listed under its file's name, unsaid (an earlier
      // version wrote it so for a file named ".vault").
      {R"([{"id":"{A}","name":"","path":"/srv/Work.vault"},{"id":"{B}","name":"","path":"/srv/.vault"}])",
       {{"Work", "V:"}, {".vault", "V:"}},
       {}},
      {"[\"" + longName + "\"]", {}, {"第 1 项（\"" + longName.substr(0, 39) + "…）不是保险柜条目，已略去"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UnusableContent said;
    const std::vector<VaultEntry> back = VaultsFromJson(Bytes(c.text), &said).value();
    std::vector<std::pair<std::string, std::string>> kept;
    for (const VaultEntry& e : back) kept.emplace_back(e.name, e.drive);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(said, c.said);
  }
}

TEST(SettingsJson, ADefaultDriveThatIsNoOfferedLetterIsIgnoredAndSaid) {
  struct Case {
    const char* text;
    const char* drive;
    UnusableContent said;
  } cases[] = {{R"({"defaultDrive":"../weird-mnt2"})", "V:",
                {"新保险柜的挂载位置「../weird-mnt2」不是 D: 至 Z: 中的盘符，已改用 V:"}},
               {R"({"defaultDrive":"/mnt"})", "V:", {"新保险柜的挂载位置「/mnt」不是 D: 至 Z: 中的盘符，已改用 V:"}},
               {R"({"defaultDrive":"D:/../../x"})", "V:",
                {"新保险柜的挂载位置「D:/../../x」不是 D: 至 Z: 中的盘符，已改用 V:"}},
               {R"({"defaultDrive":"E:x"})", "V:", {"新保险柜的挂载位置「E:x」不是 D: 至 Z: 中的盘符，已改用 V:"}},
               {R"({"defaultDrive":"Q:"})", "Q:", {}},
               {R"({"defaultDrive":"q:"})", "Q:", {}},
               {R"({"defaultDrive":7})", "V:", {"新保险柜的挂载位置「7」不是 D: 至 Z: 中的盘符，已改用 V:"}}};
  for (const Case& c : cases) {
    UnusableContent said;
    EXPECT_EQ(SettingsFromJson(Bytes(c.text), &said).value().defaultDrive, c.drive) << c.text;
    EXPECT_EQ(said, c.said) << c.text;
  }
}

std::string Repeated(const std::string& unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Each bound of a list entry at its last accepted value and at the first refused one, in the entry
// after the first: an id of 244 bytes, a name of 255 characters, a disguise profile that fits a
// byte, and the name taken from a file's name cut to 255 characters (by character, not by byte).
TEST(VaultsJson, EachBoundTakesItsLastValueAndRefusesTheNext) {
  const std::string first = R"({"id":"{F}","name":"First","path":"/srv/First.vault"})";
  struct Case {
    const char* what;
    std::string entry;                // the list's second element
    std::optional<std::string> name;  // the second entry's name when it is kept
    std::optional<int> disguise;      // and its disguise profile, when it has one
    UnusableContent said;
  } cases[] = {
      {"id of 244 bytes", R"({"id":"{)" + std::string(242, 'a') + R"(}","name":"n","path":"/srv/n.vault"})", "n", {}, {}},
      {"id of 245 bytes", R"({"id":"{)" + std::string(243, 'a') + R"(}","name":"n","path":"/srv/n.vault"})", {}, {},
       {"第 2 项「n」没有可用的编号（id），已略去"}},
      {"name of 255 characters", R"({"id":"{A}","name":")" + Repeated("名", 255) + R"(","path":"/srv/n.vault"})",
       Repeated("名", 255), {}, {}},
      {"name of 256 characters", R"({"id":"{A}","name":")" + Repeated("名", 256) + R"(","path":"/srv/n.vault"})", "n", {},
       {"第 2 项「" + Repeated("名", 13) + "…」的 name 不能使用，已忽略"}},
      {"file name of 255 characters", R"({"id":"{A}","path":"/srv/)" + Repeated("照", 255) + R"(.vault"})",
       Repeated("照", 255), {}, {}},
      {"file name of 256 characters", R"({"id":"{A}","name":"","path":"/srv/)" + Repeated("照", 256) + R"(.vault"})",
       Repeated("照", 255), {}, {}},
      {"disguise 255", R"({"id":"{A}","name":"n","path":"/srv/n.vault","disguise":255})", "n", 255, {}},
      {"disguise 256", R"({"id":"{A}","name":"n","path":"/srv/n.vault","disguise":256})", "n", {},
       {"第 2 项「n」的 disguise 不能使用，已忽略"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnusableContent said;
    const std::vector<VaultEntry> back = VaultsFromJson(Bytes("[" + first + "," + c.entry + "]"), &said).value();
    ASSERT_EQ(back.size(), c.name ? 2u : 1u);
    EXPECT_EQ(back[0].name, "First");
    if (c.name) {
      EXPECT_EQ(back[1].name, *c.name);
      EXPECT_EQ(back[1].hasDisguise, c.disguise.has_value());
      if (c.disguise) EXPECT_EQ(back[1].disguise, *c.disguise);
    }
    EXPECT_EQ(said, c.said);
  }
}

// levels arrays or objects, one inside the other; the innermost empty or holding a number.
std::string Nested(size_t levels, bool objects, bool holdsValue) {
  const std::string open = objects ? R"({"a":)" : "[", close = objects ? "}" : "]";
  return Repeated(open, levels - 1) + (objects ? "{" : "[") + (holdsValue ? (objects ? R"("a":1)" : "1") : "") +
         Repeated(close, levels);
}

// The list and settings files are read to 32 levels of nesting, counting the outermost, arrays and
// objects alike, and are not read at 33, whether the innermost level holds a value or not.
TEST(StateJson, NestingIsReadTo32LevelsAndNotAt33) {
  for (const bool objects : {false, true})
    for (const bool holdsValue : {false, true})
      for (const size_t levels : {32u, 33u}) {
        SCOPED_TRACE(std::to_string(levels) + (objects ? " objects" : " arrays") + (holdsValue ? " around a value" : ""));
        const bool read = levels <= 32;
        const std::string settings = R"({"idleMinutes":5,"x":)" + Nested(levels - 1, objects, holdsValue) + "}";
        const std::optional<AppSettings> s = SettingsFromJson(Bytes(settings));
        EXPECT_EQ(s.has_value(), read);
        if (s) EXPECT_EQ(s->idleMinutes, 5);
        const std::string list = R"([{"id":"{A}","path":"/a.vault","x":)" + Nested(levels - 2, objects, holdsValue) + "}]";
        const std::optional<std::vector<VaultEntry>> v = VaultsFromJson(Bytes(list));
        EXPECT_EQ(v.has_value(), read);
        if (v) EXPECT_EQ(v->size(), 1u);
      }
}

TEST(VaultsJson, EmptyTextGivesAnEmptyListAndTextThatIsNotAnArrayNothing) {
  for (const char* text : {"", "\xEF\xBB\xBF", "[]"}) EXPECT_EQ(VaultsFromJson(Bytes(text))->size(), 0u) << text;
  for (const char* text : {"{}", "[{\"id\":\"a\"}", "nonsense", "[{\"id\":\"\xE9\"}]", "null"})
    EXPECT_FALSE(VaultsFromJson(Bytes(text))) << text;
}

TEST(VaultsJson, BytesThatAreNotUtf8DoNotStopTheWrite) {
  VaultEntry e;
  e.id = "{00000000-0000-4000-8000-000000000003}";
  e.path = "/tmp/\xFF.vault";
  std::string text = VaultsToJson({e});
  ASSERT_EQ(VaultsFromJson(Bytes(text))->size(), 1u);
}

}  // namespace
}  // namespace CorbalantApp
