// f_locate: every spelling of a path that the engine resolves to one entry reports the same
// place; different entries differ; an open entry says so.
#include <gtest/gtest.h>

#include <memory>

#include "engine_disk.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::EngineDisk;

// Each test gets a freshly formatted and mounted volume. It holds /docs with three 10-byte files,
// one of them named with a UTF-8 accented é. Every path in the tests is made absolute through
// disk_->path, which adds the volume prefix.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = EngineDisk::create(dir_.file("locate.vault"));
    ASSERT_EQ(disk_->format(), FR_OK);
    ASSERT_EQ(disk_->mount(), FR_OK);
    ASSERT_EQ(f_mkdir(disk_->path("/docs").c_str()), FR_OK);
    for (const char* name : {"/docs/longfilename.txt", "/docs/\xC3\xA9t\xC3\xA9.txt", "/docs/other.txt"}) {
      ASSERT_EQ(testing::write_file(disk_->path(name), testing::pattern(10)), FR_OK) << name;
    }
  }

  // A failed lookup is recorded without stopping the test, and a zeroed FILOC is returned so later
  // comparisons still run. Two lookups name the same entry when both dir_clust and dir_ofs match.
  FILOC locate(const std::string& path) {
    FILOC loc{};
    EXPECT_EQ(f_locate(disk_->path(path).c_str(), &loc), FR_OK) << path;
    return loc;
  }

  kx::testing::TempDir dir_;
  std::unique_ptr<EngineDisk> disk_;
};

TEST_F(LocateTest, EverySpellingOfAnEntryFindsTheSamePlace) {
  const FILOC base = locate("/docs/longfilename.txt");
  // Each spelling must reach the same directory slot. The spellings cover case changes, the
  // generated short name, a trailing dot, backslash separators, doubled separators and trailing
  // spaces.
  for (const char* spelling : {"/DOCS/LongFileName.TXT", "/docs/LONGFI~1.TXT", "/docs/longfilename.txt.",
                               "\\docs\\longfilename.txt", "//docs//longfilename.txt  "}) {
    const FILOC loc = locate(spelling);
    EXPECT_EQ(loc.dir_clust, base.dir_clust) << spelling;
    EXPECT_EQ(loc.dir_ofs, base.dir_ofs) << spelling;
  }
  const FILOC accented = locate("/docs/\xC3\xA9t\xC3\xA9.txt");
  // Case folding also matches the uppercase É to the lowercase é.
  const FILOC upper = locate("/docs/\xC3\x89T\xC3\x89.TXT");
  EXPECT_EQ(upper.dir_ofs, accented.dir_ofs);

  const FILOC other = locate("/docs/other.txt");
  EXPECT_EQ(other.dir_clust, base.dir_clust);
  EXPECT_NE(other.dir_ofs, base.dir_ofs);
  const FILOC folder = locate("/docs");
  // /docs is an entry of the root directory, and lookups there report dir_clust 0.
  EXPECT_EQ(folder.dir_clust, 0u);
  EXPECT_NE(folder.dir_clust, base.dir_clust);
  EXPECT_TRUE(folder.attr & AM_DIR);
  EXPECT_FALSE(base.attr & AM_DIR);
}

TEST_F(LocateTest, ReportsOpenEntriesAndRefusesTheRootAndMissingNames) {
  // The open flag is true only while a FIL holds the entry, whichever spelling is looked up.
  EXPECT_FALSE(locate("/docs/other.txt").open);
  auto fil = std::make_unique<FIL>();
  ASSERT_EQ(f_open(fil.get(), disk_->path("/docs/other.txt").c_str(), FA_READ), FR_OK);
  EXPECT_TRUE(locate("/DOCS/OTHER.TXT").open);
  ASSERT_EQ(f_close(fil.get()), FR_OK);
  EXPECT_FALSE(locate("/docs/other.txt").open);

  FILOC loc{};
  // The root has no entry of its own, so it is refused. A missing last segment gives FR_NO_FILE,
  // while a missing folder earlier in the path gives FR_NO_PATH.
  EXPECT_EQ(f_locate(disk_->path("/").c_str(), &loc), FR_INVALID_NAME);
  EXPECT_EQ(f_locate(disk_->path("/docs/missing").c_str(), &loc), FR_NO_FILE);
  EXPECT_EQ(f_locate(disk_->path("/missing/x").c_str(), &loc), FR_NO_PATH);
}

}  // namespace
}  // namespace kx::fat
