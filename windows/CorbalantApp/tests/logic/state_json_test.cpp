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
  std::vector<VaultEntry> back = VaultsFromJson(Bytes(
      R"([{"name":"no id"}, {"id":"","name":"empty id"}, 7, "text", {"id":5},
          {"id":"a","disguise":2.9,"drive":3,"exportProtection":"yes"},
          {"id":"b","disguise":300}, {"id":"c","disguise":-1}, {"id":"d","disguise":"1"}])")).value();
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].id, "a");
  EXPECT_TRUE(back[0].hasDisguise);
  EXPECT_EQ(back[0].disguise, 2);
  EXPECT_EQ(back[0].drive, "V:");  // the literal default, whatever the settings say
  EXPECT_FALSE(back[0].exportProtection);
  for (size_t i = 1; i < back.size(); ++i) EXPECT_FALSE(back[i].hasDisguise) << back[i].id;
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
