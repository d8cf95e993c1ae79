// The settings dialog's choices, the about text, and the audit viewer's rows as tables; the rows
// and the chain flag also from a real log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "logic/about_text.h"
#include "logic/audit_rows.h"
#include "logic/settings_choices.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

// Copies the fixed idle-minute choices into a vector so the real list can stand in the table
// beside hand-built ones.
std::vector<int32_t> Choices() { return {kIdleMinuteChoices.begin(), kIdleMinuteChoices.end()}; }

// IdleMinutesIndex returns the last equal item's index: {5,10,5} with 5 gives 2, and {5,10,20,10}
// with 10 gives 3. A value not in the list, such as 7 or -3, gives 2. That holds even for {1,2}
// with 3, where 2 is past the end. In the real list, 0 sits at index 7 and 240 at index 6.
TEST(SettingsChoices, IdleMinutesShowTheirItemOrTheThird) {
  struct Case {
    std::vector<int32_t> items;
    int32_t idleMinutes;
    int index;
  };
  const std::vector<Case> cases = {
      {Choices(), 15, 2},  {Choices(), 1, 0},    {Choices(), 0, 7},        {Choices(), 240, 6},
      {Choices(), 7, 2},   {Choices(), -3, 2},   {{5, 10, 5}, 5, 2},       {{5, 10, 20, 10}, 10, 3},
      {{1, 2}, 3, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(IdleMinutesIndex(c.items, c.idleMinutes), c.index) << c.idleMinutes;
  // The fallback is the default setting.
  EXPECT_EQ(kIdleMinuteChoices[2], AppSettings{}.idleMinutes);
}

// Whole hours are labelled in hours (60 and 240) and other values in minutes (90 stays 90). Zero
// and any negative value share the "never" label.
TEST(SettingsChoices, IdleLabels) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {1, "1 分钟"}, {15, "15 分钟"}, {60, "1 小时"}, {90, "90 分钟"}, {240, "4 小时"}, {0, "从不"}, {-1, "从不"}};
  for (const auto& [minutes, label] : cases) EXPECT_EQ(IdleChoiceLabel(minutes), label) << minutes;
}

// Only an exact, case-sensitive match gives an index, so "v:" misses "V:". With nullopt, an
// unmatched drive or an empty list leaves the dialog's current selection alone.
TEST(SettingsChoices, DefaultDriveMatchesExactlyOrLeavesTheSelection) {
  const std::vector<std::string> items = {"D:", "E:", "V:"};
  EXPECT_EQ(DefaultDriveIndex(items, "V:"), 2);
  EXPECT_EQ(DefaultDriveIndex(items, "D:"), 0);
  EXPECT_EQ(DefaultDriveIndex(items, "v:"), std::nullopt);
  EXPECT_EQ(DefaultDriveIndex(items, "C:"), std::nullopt);
  EXPECT_EQ(DefaultDriveIndex({}, "V:"), std::nullopt);
}

// Each SettingToggle pairs a control name with a pointer to a bool member of AppSettings. All five
// members start false and every toggle sets its own member to true through the pointer. If two
// toggles shared a member, or a name repeated, either the set or the final check would come out
// short.
TEST(SettingsChoices, TheFiveSwitchesEditFiveDifferentSettings) {
  std::set<std::string> names;
  AppSettings all;
  all.lockOnSleep = all.lockOnSessionLock = all.captureGuard = all.exportProtectionDefault = all.panicNoConfirm = false;
  for (const SettingToggle& toggle : SettingToggles()) {
    names.insert(toggle.name);
    all.*toggle.setting = true;
  }
  EXPECT_EQ(names, (std::set<std::string>{"LockOnSleepToggle", "LockOnSessionLockToggle", "CaptureGuardToggle",
                                          "ExportProtectionDefaultToggle", "PanicNoConfirmToggle"}));
  EXPECT_TRUE(all.lockOnSleep && all.lockOnSessionLock && all.captureGuard && all.exportProtectionDefault &&
              all.panicNoConfirm);
}

// The first argument says the guard is switched on and the second that it is in force. Only
// on-but-not-in-force gives a note.
TEST(SettingsChoices, CaptureGuardNoteOnlyWhenOnButNotInForce) {
  EXPECT_EQ(CaptureGuardNote(true, false), texts::kCaptureGuardUnavailable);
  EXPECT_EQ(CaptureGuardNote(true, true), "");
  EXPECT_EQ(CaptureGuardNote(false, false), "");
}

// The text without capture protection is checked whole. The text with it is checked only for the
// line saying window content is hidden. Neither text may name the other platform's file-system
// layer. WebSitePage appends the path to the site address.
TEST(AboutText, SevenLinesThatPromiseOnlyWhatTheDesktopKeeps) {
  const std::string without = AboutText(false);
  EXPECT_EQ(without,
            "Lumetrax\n本地离线加密保险柜。所有数据只保存在这台电脑上。\n\n"
            "当前桌面无法对截图、录屏与 PrintScreen 隐藏窗口内容。\n"
            "挂载为文件夹依赖 FUSE（需单独安装 fuse3 软件包）。\n\nhttps://lumetrax.app");
  const std::string with = AboutText(true);
  EXPECT_NE(with.find("\n窗口内容对截图、录屏与 PrintScreen 隐藏。\n"), std::string::npos);
  for (const std::string& text : {without, with}) EXPECT_EQ(text.find("WinFsp"), std::string::npos);
  EXPECT_EQ(WebSitePage("/help/limits"), "https://lumetrax.app/help/limits");
}

// Local times in UTC for the length of a test.
class UtcTime : public ::testing::Test {
 protected:
  // Saves any current TZ, then sets UTC and calls tzset so AuditTimeText gives the same text on
  // every machine.
  UtcTime() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Puts TZ back, or removes it if it was unset, and calls tzset again so later tests see the
  // machine's zone.
  ~UtcTime() override {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Empty when TZ was not set, so the destructor unsets TZ rather than setting it to an empty
  // value.
  std::optional<std::string> old_;
};

using AuditRowsTest = UtcTime;

// The fraction is dropped toward zero: 1'800'000'000.9 counts as 1'800'000'000, and -1.5 as -1,
// one second before the epoch.
TEST_F(AuditRowsTest, TimesDropTheFraction) {
  EXPECT_EQ(AuditTimeText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(AuditTimeText(1'800'000'000.9), "2027-01-15 08:00:00");
  EXPECT_EQ(AuditTimeText(-1.5), "1969-12-31 23:59:59");
  // Far out of range: no crash, at most a shorter text.
  EXPECT_LE(AuditTimeText(1e300).size(), 31u);
  EXPECT_LE(AuditTimeText(std::nan("")).size(), 31u);
}

// Text that is not a JSON array gives no rows, and array elements that are not objects are
// skipped. Kept rows come newest first. A missing or mistyped field gives time 0, event "?" and an
// empty container or detail. The container is cut to 8 characters, not bytes. A numeric nonzero
// result puts a failure prefix with its name and code before the detail. A result given as a
// string adds nothing.
TEST_F(AuditRowsTest, RowsAreNewestFirstWithTheirDefaults) {
  struct Case {
    const char* json;
    std::vector<AuditRow> rows;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"{}", {}},
      {"not json", {}},
      {"[]", {}},
      {R"([{"ts":60,"event":"unlock","container":"00000000000000000000000000000000","result":0,"detail":"a"},
           {"ts":120.7,"event":"locked","container":"abc","detail":"locked reason=user"}])",
       {{"1970-01-01 00:02:00", "locked", "abc", "locked reason=user"},
        {"1970-01-01 00:01:00", "unlock", "00000000", "a"}}},
      {R"([{}, 5, "x", {"ts":"7","event":3,"container":null,"detail":{}}])",
       {{"1970-01-01 00:00:00", "?", "", ""}, {"1970-01-01 00:00:00", "?", "", ""}}},
      {R"([{"container":"αβγδεζηθικ","detail":"照片/假期.jpg"}])",
       {{"1970-01-01 00:00:00", "?", "αβγδεζηθ", "照片/假期.jpg"}}},
      // A failed operation says so in its detail, under the same event as a success.
      {R"([{"event":"password_changed","result":-3,"detail":""},{"event":"x","result":-99,"detail":"d"},
           {"event":"y","result":"-3","detail":"not a number: no failure shown"}])",
       {{"1970-01-01 00:00:00", "y", "", "not a number: no failure shown"},
        {"1970-01-01 00:00:00", "x", "", "失败：Internal (-99)；d"},
        {"1970-01-01 00:00:00", "password_changed", "", "失败：WrongPassword (-3)"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(AuditRowsFromJson(c.json), c.rows) << c.json;
}

class AuditLogRowsTest : public testing::AppEnv {
 protected:
  // Writes event 200 with no container (null, length 0) and the given detail. A failed ASSERT here
  // leaves only this helper, not the calling test.
  static void Append(AppModel& model, const std::string& detail) {
    ASSERT_EQ(kx_audit_append(model.audit, 200, nullptr, 0, detail.c_str()), 0) << kx_last_error_message();
  }
};

// Of 520 appended records, only the newest kAuditRowsMax survive, so n0 to n19 and the start event
// drop off. Event 200 shows as "custom", and the absent container shows as eight zero digits.
TEST_F(AuditLogRowsTest, TheNewest500NewestFirst) {
  auto model = NewModel();
  for (int i = 0; i < 520; ++i) Append(*model, "n" + std::to_string(i));
  const std::vector<AuditRow> rows = LoadAuditRows(*model);
  ASSERT_EQ(rows.size(), kAuditRowsMax);
  EXPECT_EQ(rows.front().detail, "n519");
  EXPECT_EQ(rows.back().detail, "n20");
  EXPECT_EQ(rows.front().event, "custom");
  EXPECT_EQ(rows.front().container, "00000000");
  EXPECT_TRUE(model->auditChainOk);
}

// Changing the password with the wrong old one returns -3. The log still records the attempt, and
// its newest row carries the failure prefix with an empty detail.
TEST_F(AuditLogRowsTest, AFailedPasswordChangeShowsAsFailed) {
  auto model = NewModel();
  const std::string id = AddContainer(*model, "a.vault");
  Unlock(*model, id);
  std::string wrong = "not the password", fresh = "new password";
  ASSERT_EQ(kx_vault_change_password(model->sessions[id]->vault, wrong.data(), wrong.size(), fresh.data(), fresh.size()), -3);
  const std::vector<AuditRow> rows = LoadAuditRows(*model);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().event, "password_changed");
  EXPECT_EQ(rows.front().detail, "失败：WrongPassword (-3)");
}

TEST_F(AuditLogRowsTest, ABrokenChainIsRememberedForTheRun) {
  auto model = NewModel();
  for (const char* detail : {"one", "two", "three"}) Append(*model, detail);
  ASSERT_EQ(LoadAuditRows(*model).size(), 4u);  // with the start event
  EXPECT_TRUE(model->auditChainOk);

  // The chain check fails once the last record changes, which clears the flag.
  testing::FlipLastAuditRecord(DataFile("audit.log"));
  const std::vector<AuditRow> rows = LoadAuditRows(*model);
  EXPECT_FALSE(model->auditChainOk);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().detail, "two");  // the changed record and what follows it are not shown

  // An intact chain later does not make the flag true again.
  testing::FlipLastAuditRecord(DataFile("audit.log"));
  // The second flip restores the record, so "three" shows again, but the flag stays false for the
  // rest of the run.
  EXPECT_EQ(LoadAuditRows(*model).front().detail, "three");
  EXPECT_FALSE(model->auditChainOk);
}

// With the default log cleared and the model's log closed and nulled, loading yields nothing and
// does not touch the chain flag.
TEST_F(AuditLogRowsTest, NoLogGivesNoRowsAndKeepsTheFlag) {
  auto model = NewModel();
  kx_audit_set_default(nullptr);
  kx_audit_close(model->audit);
  model->audit = nullptr;
  EXPECT_TRUE(LoadAuditRows(*model).empty());
  EXPECT_TRUE(model->auditChainOk);
}

using SettingsSaveTest = testing::AppEnv;

// When saving fails, SaveSettings returns false and the in-memory value stays 30 rather than going
// back to the saved 5.
TEST_F(SettingsSaveTest, ASettingsFileThatCannotBeWrittenIsReported) {
  auto model = NewModel();
  model->settings.idleMinutes = 5;
  EXPECT_TRUE(model->SaveSettings());
  std::filesystem::remove(DataFile("settings.json"));
  std::filesystem::create_directory(DataFile("settings.json"));  // even root cannot replace a folder by a file
  model->settings.idleMinutes = 30;
  EXPECT_FALSE(model->SaveSettings());
  EXPECT_EQ(model->settings.idleMinutes, 30);
}

}  // namespace
}  // namespace CorbalantApp
