/*
 * Checks the text builders the vault browser shows: failure lines that join a fixed prefix to a
 * message, import and export summaries, the delete question, the properties sheet, the reason
 * given when an outside opener fails, and the leaf name of a host path. Each test compares whole
 * strings, so any wording change in texts must be matched here.
 */
#include <gtest/gtest.h>

#include "logic/browser/browser_messages.h"
#include "logic/texts.h"
#include "testing/local_time.h"

namespace CorbalantApp {
namespace {

using kx::testing::local_unix_time;

TEST(BrowserMessages, FailuresAndSummaries) {
  EXPECT_EQ(FailureText(texts::kListFailed, "readdir: no path"), "无法读取目录：readdir: no path");
  EXPECT_EQ(FailureText(texts::kReadFailed, "export protection: access denied"),
            "无法读取文件：export protection: access denied");
  EXPECT_EQ(FailureText(texts::kCreateFailed, "mkdir: exists"), "创建失败：mkdir: exists");
  // An empty message keeps the prefix and its separator, with nothing after.
  EXPECT_EQ(FailureText(texts::kRenameFailed, ""), "重命名失败：");
  // A host-side failure leaves the core's message empty: the line ends with the separator.
  EXPECT_EQ(EntryFailureText(texts::kImportFailed, "b.txt", ""), "导入失败：b.txt：");
  EXPECT_EQ(EntryFailureText(texts::kExportFailed, "docs", "read: denied"), "导出失败：docs：read: denied");
  EXPECT_EQ(EntryFailureText(texts::kDeleteFailed, "a", "unlink: denied"), "删除失败：a：unlink: denied");
  EXPECT_EQ(ImportSummaryText(1), "已导入 1 个文件");
  EXPECT_EQ(ExportSummaryText(0, "/home/u/out"), "已导出 0 项到 /home/u/out");
}

TEST(BrowserMessages, DeleteQuestionNamesOneEntryAndCountsMore) {
  EXPECT_EQ(DeleteQuestionText({"报告"}), "删除“报告”？文件夹会连同内容一起删除，不可恢复。");
  EXPECT_EQ(DeleteQuestionText({"a", "b"}), "删除选中的 2 项？不可恢复。");
}

TEST(BrowserMessages, PropertiesListWhatTheEntryHas) {
  kx_fs_stat file{};
  file.size = 12345;
  // local_unix_time builds the stamp from local fields, so the expected text holds in any time
  // zone.
  file.mtime = local_unix_time(2024, 5, 6, 7, 8, 9);
  file.crtime = local_unix_time(2023, 1, 2, 3, 4, 5);
  file.read_only = 1;
  EXPECT_EQ(PropertiesText("/docs/a.txt", file),
            "路径：/docs/a.txt\n类型：文件\n大小：12345 字节\n修改时间：2024-05-06 07:08:09\n"
            "创建时间：2023-01-02 03:04:05\n只读：是");
  kx_fs_stat folder{};
  folder.is_dir = 1;
  // A zeroed stat for a folder gives only path, kind and read-only: no size or time lines.
  EXPECT_EQ(PropertiesText("/docs", folder), "路径：/docs\n类型：文件夹\n只读：否");
  EXPECT_EQ(PropertiesTitle("a.txt"), "简介：a.txt");
}

TEST(BrowserMessages, TheOpenersReasonIsItsLastLineElseItsExitStatus) {
  struct Case {
    const char* errorOutput;
    int exitStatus;
    const char* reason;
  } cases[] = {
      {"xdg-open: no method available for opening 'a.bin'\n", 3, "xdg-open: no method available for opening 'a.bin'"},
      {"gio: warning\n  cannot open: no application  \n\n", 4, "cannot open: no application"},
      {"one line without an end", 1, "one line without an end"},
      {"", 3, "打开程序的退出状态为 3"},
      {" \n\t\n", 9, "打开程序的退出状态为 9"},
  };
  // The last non-blank line, trimmed, is the reason; when the output is empty or all blank, the
  // exit status is named instead, as 9 for " \n\t\n".
  for (const Case& c : cases) EXPECT_EQ(OpenerFailureReason(c.errorOutput, c.exitStatus), c.reason) << c.errorOutput;
}

TEST(BrowserMessages, ImportedNameIsThePartAfterTheLastSeparator) {
  EXPECT_EQ(HostLeafName("/home/u/photo.png"), "photo.png");
  EXPECT_EQ(HostLeafName("C:\\Users\\u\\a.txt"), "a.txt");
  EXPECT_EQ(HostLeafName("plain"), "plain");
  // A path ending in a separator gives an empty name; backslash counts as a separator as well as
  // slash.
  EXPECT_EQ(HostLeafName("/home/u/"), "");
}

}  // namespace
}  // namespace CorbalantApp
