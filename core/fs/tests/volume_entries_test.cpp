// Operations on names: folders, removal, attributes, listings, stamps and space.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "testing/local_time.h"
#include "volume_fixture.h"

namespace kx::kxfs::testing {
namespace {

using kx::testing::local_unix_time;

TEST_F(VolumeTest, FoldersAreMadeAndRemoved) {
  ASSERT_TRUE(volume().mkdir("/a").ok());
  put("/a/f.txt", pattern(10));
  put("/file.txt", pattern(10));
  const uint64_t open = open_ok("/busy.txt", kCreate);
  struct Case {
    Result<void> result;
    Status status;
    const char* message;
  } cases[] = {
      {volume().mkdir("/"), Status::Exists, "mkdir: root exists"},
      {volume().mkdir("/a"), Status::Exists, "mkdir: already exists"},
      {volume().mkdir("/missing/b"), Status::NotFound, "mkdir: no such file or directory"},
      {volume().unlink("/"), Status::InvalidName, "unlink: invalid name"},
      {volume().unlink("/a"), Status::IsDirectory, "unlink: is a directory"},
      {volume().unlink("/busy.txt"), Status::Busy, "unlink: file is open"},
      {volume().unlink("/gone.txt"), Status::NotFound, "unlink: no such file or directory"},
      {volume().rmdir("/"), Status::InvalidArg, "rmdir: cannot remove root"},
      {volume().rmdir("/file.txt"), Status::NotDirectory, "rmdir: not a directory"},
      {volume().rmdir("/a"), Status::NotEmpty, "rmdir: directory not empty"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failed_with(c.result, c.status, c.message)) << c.message;
  close_ok(open);
  ASSERT_TRUE(volume().unlink("/a/f.txt").ok());
  ASSERT_TRUE(volume().rmdir("/a").ok());
  ASSERT_TRUE(volume().unlink("/busy.txt").ok());
  EXPECT_EQ(names("/"), std::vector<std::string>{"file.txt"});
}

TEST_F(VolumeTest, StatAndListingReportEntries) {
  const FileStat root = volume().stat("/").value();
  EXPECT_TRUE(root.is_dir);
  EXPECT_EQ(root.size, 0u);
  EXPECT_EQ(root.mtime, 0);
  EXPECT_EQ(root.crtime, 0);
  EXPECT_TRUE(failed_with(volume().stat("/nope"), Status::NotFound, "stat: no such file or directory"));

  ASSERT_TRUE(volume().mkdir("/empty").ok());
  ASSERT_TRUE(volume().mkdir("/Docs").ok());
  put("/Docs/Report.TXT", pattern(1234));
  put("/Docs/readme.txt", pattern(1));
  ASSERT_TRUE(volume().set_read_only("/Docs/readme.txt", true).ok());
  EXPECT_TRUE(volume().readdir("/empty").value().empty());
  EXPECT_TRUE(failed_with(volume().readdir("/Docs/readme.txt"), Status::NotFound, "readdir: no such file or directory"));
  const auto list = volume().readdir("/docs").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Report.TXT");
  EXPECT_EQ(list[0].size, 1234u);
  EXPECT_FALSE(list[0].read_only);
  EXPECT_EQ(list[1].name, "readme.txt");
  EXPECT_TRUE(list[1].read_only);
  EXPECT_GT(list[1].mtime, 0);
  EXPECT_EQ(names("/"), (std::vector<std::string>{"empty", "Docs"}));
  EXPECT_TRUE(volume().stat("/Docs").value().is_dir);
}

// An open file's entry is stamped when the file is flushed; until then stat and listings must
// still give the size the file has, or a caller appending "at the end" writes over its data.
TEST_F(VolumeTest, OpenFilesReportTheirCurrentSize) {
  ASSERT_TRUE(volume().mkdir("/d").ok());
  const uint64_t id = open_ok("/d/grow.bin", kCreate);
  write_at(id, 0, pattern(7000));
  EXPECT_EQ(volume().stat("/d/grow.bin").value().size, 7000u);
  EXPECT_EQ(volume().stat("/D/GROW.BIN").value().size, 7000u);
  EXPECT_EQ(volume().readdir("/d").value().at(0).size, 7000u);
  ASSERT_TRUE(volume().truncate(id, 100).ok());
  EXPECT_EQ(volume().stat("/d/grow.bin").value().size, 100u);
  close_ok(id);
}

// Programs tell files apart and notice changes by their numbers: a file has one number through
// stat, listings and its open ids, whatever the spelling of its name, and keeps it across a
// remount; no two entries share one.
TEST_F(VolumeTest, FileNumbersNameOneEntryEachAndLast) {
  EXPECT_EQ(volume().stat("/").value().file_number, kRootFileNumber);
  ASSERT_TRUE(volume().mkdir("/Docs").ok());
  put("/Docs/a long name for a file.txt", pattern(3));
  put("/Docs/b.txt", pattern(3));
  put("/top.txt", pattern(3));
  const uint64_t a = volume().stat("/Docs/a long name for a file.txt").value().file_number;
  const uint64_t b = volume().stat("/Docs/b.txt").value().file_number;
  const uint64_t docs = volume().stat("/Docs").value().file_number;
  const uint64_t top = volume().stat("/top.txt").value().file_number;
  const std::set<uint64_t> all = {kRootFileNumber, a, b, docs, top};
  EXPECT_EQ(all.size(), 5u) << "no number is shared";
  EXPECT_EQ(volume().stat("/DOCS/B.TXT").value().file_number, b) << "another spelling names the same file";
  EXPECT_EQ(volume().stat("/docs/B.txt").value().file_number, b);
  const auto listing = volume().readdir("/docs").value();
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].file_number, a);
  EXPECT_EQ(listing[1].file_number, b);
  const uint64_t id = open_ok("/Docs/b.txt", KX_FS_O_READ);
  EXPECT_EQ(volume().stat(id).value().file_number, b);

  // A renamed folder keeps its contents' numbers; the renamed entry is elsewhere now.
  ASSERT_TRUE(volume().rename("/Docs", "/Papers").ok());
  EXPECT_EQ(volume().stat("/Papers/b.txt").value().file_number, b);
  ASSERT_TRUE(volume().rename("/Papers/b.txt", "/Papers/c.txt").ok());
  const FileStat moved = volume().stat(id).value();
  EXPECT_EQ(moved.file_number, volume().stat("/Papers/c.txt").value().file_number) << "the id follows its file";
  EXPECT_EQ(moved.size, 3u);
  close_ok(id);
  EXPECT_TRUE(failed_with(volume().stat(id), Status::InvalidArg, "stat: bad file id"));

  remount();
  EXPECT_EQ(volume().stat("/Papers/a long name for a file.txt").value().file_number, a);
  EXPECT_EQ(volume().stat("/top.txt").value().file_number, top);
}

// A save as editors make it (write a temporary file, rename it over the name) while the old file
// is held: the held file keeps its number, and the name shows one no other file has, save after
// save; a plain rename carries the number with the file.
TEST_F(VolumeTest, AFileKeepsItsNumberThroughRenamesAndAReplacedNameShowsTheNewFilesNumber) {
  put("/live", pattern(3, 1));
  put("/other", pattern(3, 2));
  ASSERT_TRUE(volume().mkdir("/kept").ok());
  const uint64_t other = volume().stat("/other").value().file_number;
  // The numbers of the files that exist: the held ones stay.
  std::set<uint64_t> seen = {kRootFileNumber, other, volume().stat("/kept").value().file_number,
                             volume().stat("/live").value().file_number};
  std::vector<uint64_t> held;
  for (int save = 0; save < 3; ++save) {
    const uint64_t id = open_ok("/live", KX_FS_O_READ);
    held.push_back(id);
    const uint64_t old_number = volume().stat("/live").value().file_number;
    const std::string keeper = "/kept/" + std::to_string(save);
    put(keeper, {});
    seen.insert(volume().stat(keeper).value().file_number);
    put("/live.tmp", pattern(4, save));
    const uint64_t new_number = volume().stat("/live.tmp").value().file_number;
    EXPECT_TRUE(seen.insert(new_number).second) << "save " << save << ": a number no file had";
    ASSERT_TRUE(volume().rename_keeping_target("/live.tmp", "/live", keeper).ok());
    EXPECT_EQ(volume().stat(id).value().file_number, old_number) << "save " << save << ": the held file keeps its number";
    EXPECT_EQ(volume().stat(keeper).value().file_number, old_number);
    EXPECT_EQ(volume().stat("/live").value().file_number, new_number) << "save " << save;
    EXPECT_EQ(volume().stat("/other").value().file_number, other);
    // What lands where the temporary file was is another file.
    put("/live.tmp", pattern(1));
    EXPECT_EQ(seen.count(volume().stat("/live.tmp").value().file_number), 0u) << "save " << save;
    ASSERT_TRUE(volume().unlink("/live.tmp").ok());
  }
  for (const uint64_t id : held) close_ok(id);
  const uint64_t live = volume().stat("/live").value().file_number;
  ASSERT_TRUE(volume().rename("/live", "/renamed with a longer name than before").ok());
  EXPECT_EQ(volume().stat("/renamed with a longer name than before").value().file_number, live);
  put("/live", pattern(2));
  EXPECT_NE(volume().stat("/live").value().file_number, live);
}

TEST_F(VolumeTest, ModificationStampsAreSetInLocalTime) {
  put("/s.txt", pattern(5));
  const int64_t created = volume().stat("/s.txt").value().crtime;
  EXPECT_GT(created, 0);
  struct Case {
    int64_t set;
    int64_t expected;
  } cases[] = {
      {0, local_unix_time(1980, 1, 1, 0, 0, 0)},  // before 1980
      {local_unix_time(2021, 6, 15, 13, 45, 31), local_unix_time(2021, 6, 15, 13, 45, 30)},  // 2-second steps
      {local_unix_time(2021, 6, 15, 13, 45, 30), local_unix_time(2021, 6, 15, 13, 45, 30)},
      {local_unix_time(2200, 3, 1, 0, 0, 0), local_unix_time(2107, 12, 31, 23, 59, 58)},  // the last FAT second
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(volume().set_mtime("/s.txt", c.set).ok());
    const FileStat st = volume().stat("/s.txt").value();
    EXPECT_EQ(st.mtime, c.expected) << c.set;
    EXPECT_EQ(st.crtime, created) << c.set;
  }
  EXPECT_TRUE(volume().set_mtime("/", 12345).ok());
  EXPECT_TRUE(failed_with(volume().set_mtime("/none", 0), Status::NotFound, "set_mtime: no such file or directory"));

  // A stamp set on a file that is open and written survives the file's close.
  const uint64_t id = open_ok("/s.txt", kCreate);
  write_at(id, 0, pattern(10));
  const int64_t then = local_unix_time(2001, 2, 3, 4, 5, 6);
  ASSERT_TRUE(volume().set_mtime("/s.txt", then).ok());
  close_ok(id);
  EXPECT_EQ(volume().stat("/s.txt").value().mtime, then);
}

// An open file's stat shows the time of its last size change at once, whether the change freed
// clusters, freed none or added some.
TEST_F(VolumeTest, ASizeChangeStampsTheOpenFileAtOnce) {
  const int64_t long_ago = local_unix_time(2001, 2, 3, 4, 5, 6);
  for (const uint64_t size : {uint64_t{20000}, uint64_t{9999}, uint64_t{100}}) {
    put("/s.bin", pattern(10000));
    ASSERT_TRUE(volume().set_mtime("/s.bin", long_ago).ok());
    const uint64_t id = open_ok("/s.bin", kReadWrite);
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(volume().truncate(id, size).ok());
    // FAT keeps local time in 2-second steps.
    EXPECT_GE(volume().stat(id).value().mtime, before - 2) << size;
    EXPECT_GE(volume().stat("/s.bin").value().mtime, before - 2) << size;
    close_ok(id);
  }
}

TEST_F(VolumeTest, ReadOnlyAttributeGuardsRemoval) {
  put("/keep.txt", pattern(5));
  ASSERT_TRUE(volume().mkdir("/dir").ok());
  EXPECT_TRUE(volume().set_read_only("/", true).ok());
  EXPECT_FALSE(volume().stat("/").value().read_only);
  ASSERT_TRUE(volume().set_read_only("/keep.txt", true).ok());
  ASSERT_TRUE(volume().set_read_only("/dir", true).ok());
  EXPECT_TRUE(volume().stat("/dir").value().read_only);
  EXPECT_TRUE(failed_with(volume().unlink("/keep.txt"), Status::ReadOnly, "unlink: file is read-only"));
  EXPECT_TRUE(failed_with(volume().rmdir("/dir"), Status::NotEmpty, "rmdir: directory not empty"));
  EXPECT_TRUE(failed_with(volume().set_read_only("/none", true), Status::NotFound,
                          "set_read_only: no such file or directory"));
  ASSERT_TRUE(volume().set_read_only("/keep.txt", false).ok());
  ASSERT_TRUE(volume().set_read_only("/dir", false).ok());
  EXPECT_TRUE(volume().unlink("/keep.txt").ok());
  EXPECT_TRUE(volume().rmdir("/dir").ok());
}

TEST_F(VolumeTest, SpaceFiguresFollowTheFiles) {
  const VolumeStats empty = volume().statfs().value();
  EXPECT_EQ(empty.cluster_bytes, 16384u);
  EXPECT_EQ(empty.fat_bits, 12u);
  EXPECT_EQ(empty.total_bytes % empty.cluster_bytes, 0u);
  EXPECT_GT(empty.total_bytes, 7u << 20);
  EXPECT_LE(empty.total_bytes, 8u << 20);
  put("/f.bin", pattern(40000));  // three clusters
  EXPECT_EQ(volume().statfs().value().free_bytes, empty.free_bytes - 3 * 16384);
  ASSERT_TRUE(volume().unlink("/f.bin").ok());
  EXPECT_EQ(volume().statfs().value().free_bytes, empty.free_bytes);
}

}  // namespace
}  // namespace kx::kxfs::testing
