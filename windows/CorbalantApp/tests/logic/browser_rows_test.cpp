/*
 * Tests how directory entries become browser rows and how they are listed: size and time text, the
 * glyph, the folders-first sort that ignores case, which commands a selection enables, and path
 * joining inside a vault. The File and Folder helpers fill BrowserItem by position, so they must
 * follow its field order.
 */
#include <gtest/gtest.h>

#include "logic/browser/browser_order.h"
#include "logic/browser/browser_rows.h"
#include "logic/browser/vault_browser.h"
#include "testing/local_time.h"

namespace CorbalantApp {
namespace {

// Positional fields: name, folder flag, a further flag, size, then a zero time.
BrowserItem File(std::string name, uint64_t size = 0) { return {std::move(name), false, false, size, 0}; }
BrowserItem Folder(std::string name) { return {std::move(name), true, false, 0, 0}; }

std::vector<std::string> Names(const std::vector<BrowserItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

TEST(BrowserRows, SizeTextRoundsDownToWholeUnits) {
  const struct {
    uint64_t size;
    const char* text;
  } cases[] = {{0, "0 B"},           {1023, "1023 B"},        {1024, "1 KiB"},
               {1048575, "1023 KiB"}, {1048576, "1 MiB"},      {1572864, "1 MiB"},
               {5ull << 30, "5120 MiB"}};
  // The cases pin truncation: 1048575 bytes is 1023.99 KiB and shows 1023 KiB, 1572864 bytes (1.5
  // MiB) shows 1 MiB, and 5 GiB shows 5120 MiB, so MiB is the largest unit used.
  for (const auto& c : cases) EXPECT_EQ(SizeText(File("f", c.size)), c.text) << c.size;
  // Folders carry no size text.
  EXPECT_EQ(SizeText(Folder("d")), "");
}

TEST(BrowserRows, TimeTextIsLocalTimeToTheMinuteAndEmptyWithoutATime) {
  // Seconds are dropped, not rounded: 09:05:59 shows as 09:05.
  EXPECT_EQ(TimeText(kx::testing::local_unix_time(2024, 3, 7, 9, 5, 59)), "2024-03-07 09:05");
  EXPECT_EQ(TimeText(0), "");
  // Zero and negative stamps both count as no time.
  EXPECT_EQ(TimeText(-5), "");
}

TEST(BrowserRows, RowShowsGlyphNameSizeAndTime) {
  // A file with a zero time gets an empty time column, while its 2048 bytes show as 2 KiB.
  BrowserRow file = MakeBrowserRow({"报告.txt", false, true, 2048, 0});
  EXPECT_EQ(file.glyph, kFileGlyph);
  EXPECT_EQ(file.name, "报告.txt");
  EXPECT_EQ(file.sizeText, "2 KiB");
  EXPECT_EQ(file.timeText, "");
  BrowserRow folder = MakeBrowserRow(Folder("docs"));
  EXPECT_EQ(folder.glyph, kFolderGlyph);
  EXPECT_EQ(folder.sizeText, "");
}

TEST(BrowserOrder, FoldersFirstThenNamesIgnoringCaseByUnitsNotLocale) {
  std::vector<BrowserItem> items = {File("b.txt"), Folder("c"), File("a.txt"), Folder("A")};
  SortBrowserItems(items);
  // Both folders come before both files, and "A" precedes "c" because case is ignored.
  EXPECT_EQ(Names(items), (std::vector<std::string>{"A", "c", "a.txt", "b.txt"}));

  items = {File("file2"), File("B"), File("file10"), File("a")};
  SortBrowserItems(items);
  // Digits compare unit by unit, so "file10" sorts before "file2": there is no numeric ordering.
  EXPECT_EQ(Names(items), (std::vector<std::string>{"a", "B", "file10", "file2"}));
}

TEST(BrowserOrder, ComparesUpperCasedUtf16Units) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},
      {"é", "É", 0},
      {"straße", "STRASSE", 1},                 // ß stays one unit, no locale expansion to SS
      {"_", "a", 1},                            // upper-cased: 'A' (41) comes before '_' (5F)
      {"\xEE\x80\x80", "\xF0\x90\x80\x80", 1},  // U+E000 after U+10000, whose first unit is D800
      {"a", "ab", -1},
  };
  for (const auto& c : cases) {
    const int got = CompareNamesIgnoringCase(c.a, c.b);
    // Only the sign of the comparison is checked, so any magnitude is accepted.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(BrowserRows, SelectionEnablesCommands) {
  const struct {
    bool open;
    size_t rows;
    bool importAndNewFolder, exportAndDelete, renameAndProperties;
  } cases[] = {{true, 0, true, false, false}, {true, 1, true, true, true},   {true, 2, true, true, false},
               {false, 0, false, false, false}, {false, 1, false, false, false}};
  for (const auto& c : cases) {
    BrowserMenuStates menu = BrowserMenuStatesFor(c.open, c.rows);
    EXPECT_EQ(menu.importAndNewFolder, c.importAndNewFolder) << c.open << " " << c.rows;
    EXPECT_EQ(menu.selection.exportAndDelete, c.exportAndDelete) << c.open << " " << c.rows;
    EXPECT_EQ(menu.selection.renameAndProperties, c.renameAndProperties) << c.open << " " << c.rows;
  }
  // The buttons look at the selection alone.
  EXPECT_TRUE(BrowserButtonStates(1).renameAndProperties);
  // Three selected rows allow export and delete but not rename.
  EXPECT_TRUE(BrowserButtonStates(3).exportAndDelete);
  EXPECT_FALSE(BrowserButtonStates(3).renameAndProperties);
  EXPECT_FALSE(BrowserButtonStates(0).exportAndDelete);
}

TEST(BrowserRows, FolderPaths) {
  EXPECT_EQ(JoinVaultPath("/", "x"), "/x");
  EXPECT_EQ(JoinVaultPath("/a", "x"), "/a/x");
  EXPECT_EQ(JoinVaultPath("/a/b", "名字"), "/a/b/名字");

  EXPECT_EQ(ParentVaultFolder("/docs"), "/");
  EXPECT_EQ(ParentVaultFolder("/docs/2024"), "/docs");
  // The root is its own parent, and a path with no leading slash also maps to the root.
  EXPECT_EQ(ParentVaultFolder("/"), "/");
  EXPECT_EQ(ParentVaultFolder("docs"), "/");
  EXPECT_FALSE(CanGoUp("/"));
  EXPECT_TRUE(CanGoUp("/docs"));
}

}  // namespace
}  // namespace CorbalantApp
