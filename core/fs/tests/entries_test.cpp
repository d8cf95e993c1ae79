// Operations on entries by path: information, removal, renaming, new folders, attributes and
// stamps.
#include <gtest/gtest.h>

#include "engine_disk.h"
#include "fs/fat/internal.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::DiskSpec;
using testing::EngineDisk;
using testing::pattern;

// Size alone picks the FAT type: with 4096-byte clusters, 12 MiB formats as FAT12 and 300 MiB as
// FAT32.
struct VolumeCase {
  const char* name;
  uint64_t size;
};
// Makes gtest print the case name instead of raw bytes.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class EntriesTest : public ::testing::TestWithParam<VolumeCase> {
 protected:
  void SetUp() override {
    disk_ = EngineDisk::create(dir_.file("e.vault"), DiskSpec{GetParam().size, 4096, 64});
    // One FAT, 512 root entries and 4096-byte clusters on 4096-byte blocks, formatted and mounted
    // afresh for every test.
    ASSERT_EQ(disk_->format(MKFS_PARM{FM_ANY | FM_SFD, 1, 0, 512, 4096}), FR_OK);
    ASSERT_EQ(disk_->mount(), FR_OK);
  }

  std::string path(const std::string& p) const { return disk_->path(p); }
  FRESULT stat(const std::string& p, FILINFO* info) { return f_stat(path(p).c_str(), info); }
  std::vector<std::string> list(const std::string& p) { return testing::list_dir(path(p)); }

  // The cluster the '..' entry of a folder names.
  uint32_t dotdot_of(const std::string& folder) {
    DIR dj{};
    EXPECT_EQ(f_opendir(&dj, path(folder).c_str()), FR_OK);
    FATFS& fs = disk_->fs();
    // Loads the folder's first sector into the volume window; the second 32-byte entry there is
    // '..'.
    EXPECT_EQ(move_window(&fs, clst2sect(&fs, dj.obj.sclust)), FR_OK);
    const uint8_t* dotdot = fs.win + SZDIRE;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dotdot), 11), "..         ");
    f_closedir(&dj);
    // ld_clust reads the start cluster stored in that entry.
    return ld_clust(&fs, dotdot);
  }

  uint32_t first_cluster(const std::string& folder) {
    DIR dj{};
    EXPECT_EQ(f_opendir(&dj, path(folder).c_str()), FR_OK);
    f_closedir(&dj);
    // This is the start cluster opendir recorded; the '..' entries of subfolders are compared
    // against it.
    return dj.obj.sclust;
  }

  kx::testing::TempDir dir_;
  std::unique_ptr<EngineDisk> disk_;
};

// Suffixes test names with FAT12 or FAT32 instead of an index.
INSTANTIATE_TEST_SUITE_P(Types, EntriesTest,
                         ::testing::Values(VolumeCase{"FAT12", 12u << 20}, VolumeCase{"FAT32", 300u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EntriesTest, StatAndOpendirResolvePaths) {
  ASSERT_EQ(f_mkdir(path("/d").c_str()), FR_OK);
  ASSERT_EQ(testing::write_file(path("/d/f.txt"), pattern(42)), FR_OK);
  FILINFO info{};
  ASSERT_EQ(stat("/d/f.txt", &info), FR_OK);
  EXPECT_EQ(info.fsize, 42u);
  ASSERT_EQ(stat("\\d\\F.TXT", &info), FR_OK);  // either separator, any case
  ASSERT_EQ(stat("/d", &info), FR_OK);
  EXPECT_EQ(info.fattrib, AM_DIR);
  // The root has no entry of its own, so stat refuses it and leaves an empty name.
  EXPECT_EQ(stat("/", &info), FR_INVALID_NAME);
  EXPECT_STREQ(info.fname, "");
  EXPECT_EQ(stat("/d/missing", &info), FR_NO_FILE);
  EXPECT_EQ(stat("/missing/f.txt", &info), FR_NO_PATH);
  // A file in the middle of a path is not a folder, so the result is FR_NO_PATH, not FR_NO_FILE.
  EXPECT_EQ(stat("/d/f.txt/x", &info), FR_NO_PATH);
  // A null info only tests that the entry exists.
  EXPECT_EQ(stat("/d/f.txt", nullptr), FR_OK);

  DIR dj{};
  EXPECT_EQ(f_opendir(&dj, path("/d/f.txt").c_str()), FR_NO_PATH);
  EXPECT_EQ(f_opendir(&dj, path("/missing").c_str()), FR_NO_PATH);
  EXPECT_EQ(f_opendir(nullptr, path("/").c_str()), FR_INVALID_OBJECT);
  // Repeated and trailing separators are skipped.
  ASSERT_EQ(f_opendir(&dj, path("//d//").c_str()), FR_OK);
  EXPECT_EQ(f_closedir(&dj), FR_OK);
}

TEST_P(EntriesTest, MkdirMakesDotEntries) {
  ASSERT_EQ(f_mkdir(path("/a").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/a/b").c_str()), FR_OK);
  EXPECT_EQ(f_mkdir(path("/a").c_str()), FR_EXIST);
  EXPECT_EQ(f_mkdir(path("/").c_str()), FR_EXIST);
  EXPECT_EQ(f_mkdir(path("/x/y").c_str()), FR_NO_PATH);
  EXPECT_EQ(dotdot_of("/a"), 0u);  // the root, on FAT32 too
  EXPECT_EQ(dotdot_of("/a/b"), first_cluster("/a"));
  FILINFO info{};
  ASSERT_EQ(stat("/a/b", &info), FR_OK);
  EXPECT_NE(info.fdate, 0);
  // A new folder gets the same creation and modification stamps.
  EXPECT_EQ(info.crdate, info.fdate);
  EXPECT_EQ(list("/a"), std::vector<std::string>{"b"});  // no dot entries listed
}

TEST_P(EntriesTest, UnlinkRefusesWhatMustStay) {
  ASSERT_EQ(f_mkdir(path("/full").c_str()), FR_OK);
  ASSERT_EQ(testing::write_file(path("/full/f"), pattern(10)), FR_OK);
  // A folder that still lists a file cannot be removed.
  EXPECT_EQ(f_unlink(path("/full").c_str()), FR_DENIED);
  EXPECT_EQ(f_unlink(path("/").c_str()), FR_INVALID_NAME);
  EXPECT_EQ(f_unlink(path("/none").c_str()), FR_NO_FILE);

  // A folder holding only a deleted entry is empty.
  ASSERT_EQ(f_mkdir(path("/emptied").c_str()), FR_OK);
  ASSERT_EQ(testing::write_file(path("/emptied/gone"), pattern(10)), FR_OK);
  // Unlinking marks the entry deleted; the folder then counts as empty.
  ASSERT_EQ(f_unlink(path("/emptied/gone").c_str()), FR_OK);
  EXPECT_EQ(f_unlink(path("/emptied").c_str()), FR_OK);

  // An open folder or file stays until it is closed.
  ASSERT_EQ(f_mkdir(path("/open").c_str()), FR_OK);
  DIR dj{};
  ASSERT_EQ(f_opendir(&dj, path("/open").c_str()), FR_OK);
  // Removing an open object is refused with FR_LOCKED, not FR_DENIED.
  EXPECT_EQ(f_unlink(path("/open").c_str()), FR_LOCKED);
  ASSERT_EQ(f_closedir(&dj), FR_OK);
  EXPECT_EQ(f_unlink(path("/open").c_str()), FR_OK);
  auto fil = std::make_unique<FIL>();
  ASSERT_EQ(f_open(fil.get(), path("/full/f").c_str(), FA_READ), FR_OK);
  EXPECT_EQ(f_unlink(path("/full/f").c_str()), FR_LOCKED);
  ASSERT_EQ(f_close(fil.get()), FR_OK);

  ASSERT_EQ(f_chmod(path("/full/f").c_str(), AM_RDO, AM_RDO), FR_OK);
  // A read-only entry refuses removal until the bit is cleared with mask AM_RDO and value 0.
  EXPECT_EQ(f_unlink(path("/full/f").c_str()), FR_DENIED);
  ASSERT_EQ(f_chmod(path("/full/f").c_str(), 0, AM_RDO), FR_OK);
  EXPECT_EQ(f_unlink(path("/full/f").c_str()), FR_OK);
  EXPECT_EQ(f_unlink(path("/full").c_str()), FR_OK);
  // Everything made here is gone, so the root lists nothing.
  EXPECT_EQ(list("/"), std::vector<std::string>{});
}

TEST_P(EntriesTest, RenameKeepsTheEntryAndMovesFolders) {
  ASSERT_EQ(testing::write_file(path("/abc"), pattern(5000)), FR_OK);
  FILINFO before{}, after{};
  FILINFO stamps{};
  // FAT date words pack years at bit 9, month at bit 5 and day at bit 0; time words pack hours at
  // bit 11 and minutes at bit 5. Fixed stamps make it visible if rename rewrote them.
  stamps.fdate = stamps.crdate = (20 << 9) | (6 << 5) | 15;
  stamps.ftime = stamps.crtime = (10 << 11) | (30 << 5);
  ASSERT_EQ(f_utime(path("/abc").c_str(), &stamps), FR_OK);
  ASSERT_EQ(stat("/abc", &before), FR_OK);

  // The new name carries no drive prefix; it is resolved on the source's volume.
  ASSERT_EQ(f_rename(path("/abc").c_str(), "/ABC"), FR_OK);  // a change of case only
  EXPECT_EQ(list("/"), std::vector<std::string>{"ABC"});
  // The old spelling still finds the entry, since lookup ignores case.
  ASSERT_EQ(stat("/abc", &after), FR_OK);
  EXPECT_EQ(after.fsize, before.fsize);
  EXPECT_EQ(after.fdate, before.fdate);
  EXPECT_EQ(after.ftime, before.ftime);
  EXPECT_EQ(after.crdate, before.crdate);
  EXPECT_EQ(after.crtime, before.crtime);

  ASSERT_EQ(testing::write_file(path("/other"), pattern(10)), FR_OK);
  // An existing target is not overwritten.
  EXPECT_EQ(f_rename(path("/ABC").c_str(), "/other"), FR_EXIST);
  EXPECT_EQ(f_rename(path("/none").c_str(), "/x"), FR_NO_FILE);
  EXPECT_EQ(f_rename(path("/ABC").c_str(), "/no/such/place"), FR_NO_PATH);
  EXPECT_EQ(f_rename(path("/").c_str(), "/x"), FR_INVALID_NAME);
  EXPECT_EQ(f_rename(path("/ABC").c_str(), "/"), FR_INVALID_NAME);

  // Across folders; a drive prefix on the new name is ignored.
  ASSERT_EQ(f_mkdir(path("/d1").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/d2").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/d1/sub").c_str()), FR_OK);
  ASSERT_EQ(testing::write_file(path("/d1/sub/inner.txt"), pattern(3000, 9)), FR_OK);
  // disk_->path("") is the bare drive prefix, such as "3:".
  ASSERT_EQ(f_rename(path("/ABC").c_str(), (disk_->path("") + "/d1/a long new name.bin").c_str()), FR_OK);
  std::vector<uint8_t> back;
  ASSERT_EQ(testing::read_file(path("/d1/a long new name.bin"), &back), FR_OK);
  EXPECT_EQ(back, pattern(5000));
  ASSERT_EQ(stat("/d1/a long new name.bin", &after), FR_OK);
  // The creation stamp travels with the moved entry.
  EXPECT_EQ(after.crdate, before.crdate);

  // A moved folder's '..' names its new parent, 0 for the root.
  ASSERT_EQ(f_rename(path("/d1/sub").c_str(), "/d2/moved"), FR_OK);
  EXPECT_EQ(dotdot_of("/d2/moved"), first_cluster("/d2"));
  ASSERT_EQ(f_rename(path("/d2/moved").c_str(), "/top"), FR_OK);
  EXPECT_EQ(dotdot_of("/top"), 0u);
  ASSERT_EQ(testing::read_file(path("/top/inner.txt"), &back), FR_OK);
  EXPECT_EQ(back, pattern(3000, 9));
  EXPECT_EQ(list("/d1"), std::vector<std::string>{"a long new name.bin"});
  // The moved folder left nothing behind in /d2.
  EXPECT_EQ(list("/d2"), std::vector<std::string>{});
}

// A walk may start at a folder an earlier walk went through: a path must still lead where the
// volume says once folders were moved, removed or made again under the same name.
TEST_P(EntriesTest, PathsFollowFoldersThatMovedOrWent) {
  ASSERT_EQ(f_mkdir(path("/a").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/a/b").c_str()), FR_OK);
  ASSERT_EQ(testing::write_file(path("/a/b/f"), pattern(100, 1)), FR_OK);
  FILINFO info{};
  ASSERT_EQ(stat("/a/b/f", &info), FR_OK);
  EXPECT_EQ(stat("/a/b", &info), FR_OK);  // the folder itself, spelt as the walked prefix
  EXPECT_TRUE(info.fattrib & AM_DIR);
  EXPECT_EQ(stat("/A/B/F", &info), FR_OK);  // another spelling of the same folder
  EXPECT_EQ(stat("/a/b/f/x", &info), FR_NO_PATH);

  // Renamed, and a new folder made under the old name.
  ASSERT_EQ(f_rename(path("/a/b").c_str(), "/a/moved"), FR_OK);
  // The old name no longer leads to the moved folder.
  EXPECT_EQ(stat("/a/b/f", &info), FR_NO_PATH);
  ASSERT_EQ(f_mkdir(path("/a/b").c_str()), FR_OK);
  // A new folder now has that name: the path resolves, but the folder holds no f.
  EXPECT_EQ(stat("/a/b/f", &info), FR_NO_FILE);
  std::vector<uint8_t> back;
  ASSERT_EQ(testing::read_file(path("/a/moved/f"), &back), FR_OK);
  EXPECT_EQ(back, pattern(100, 1));

  // Removed and made again: the new folder starts empty, wherever its clusters are.
  ASSERT_EQ(testing::write_file(path("/a/b/g"), pattern(10, 2)), FR_OK);
  ASSERT_EQ(f_unlink(path("/a/b/g").c_str()), FR_OK);
  ASSERT_EQ(f_unlink(path("/a/b").c_str()), FR_OK);
  // With /a/b removed, the walk cannot reach a g below it.
  EXPECT_EQ(stat("/a/b/g", &info), FR_NO_PATH);
  ASSERT_EQ(testing::write_file(path("/a/b"), pattern(10, 3)), FR_OK);  // a file now
  // /a/b is now a file, so the walk stops there with FR_NO_PATH.
  EXPECT_EQ(stat("/a/b/g", &info), FR_NO_PATH);
  ASSERT_EQ(f_unlink(path("/a/b").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/a/b").c_str()), FR_OK);
  EXPECT_EQ(list("/a/b"), std::vector<std::string>{});

  // A parent moved elsewhere takes its folders along.
  ASSERT_EQ(testing::write_file(path("/a/moved/deep"), pattern(10, 4)), FR_OK);
  ASSERT_EQ(stat("/a/moved/deep", &info), FR_OK);
  ASSERT_EQ(f_rename(path("/a").c_str(), "/z"), FR_OK);
  // /a is gone after the move; /z/moved/deep is the same file.
  EXPECT_EQ(stat("/a/moved/deep", &info), FR_NO_PATH);
  EXPECT_EQ(stat("/z/moved/deep", &info), FR_OK);

  // A remount starts from the root.
  disk_->unmount();
  ASSERT_EQ(disk_->mount(), FR_OK);
  // f was written under /a/b, which became /a/moved and then, moved along with /a, /z/moved.
  EXPECT_EQ(stat("/z/moved/f", &info), FR_OK);
  EXPECT_EQ(stat("/a/moved/f", &info), FR_NO_PATH);
}

TEST_P(EntriesTest, AFolderCannotMoveIntoItself) {
  ASSERT_EQ(f_mkdir(path("/d").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/d/sub").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/d/sub/deeper").c_str()), FR_OK);
  // A destination inside the source folder, at any depth, is refused with FR_INVALID_NAME.
  EXPECT_EQ(f_rename(path("/d").c_str(), "/d/inside"), FR_INVALID_NAME);
  EXPECT_EQ(f_rename(path("/d").c_str(), "/d/sub/deeper/d"), FR_INVALID_NAME);
  EXPECT_EQ(list("/"), std::vector<std::string>{"d"});
  // The refused moves left nothing behind.
  EXPECT_EQ(list("/d/sub/deeper"), std::vector<std::string>{});
  EXPECT_EQ(f_rename(path("/d/sub").c_str(), "/sub"), FR_OK);  // out of its parent is fine
  // /d is not inside /sub, so this move is allowed.
  EXPECT_EQ(f_rename(path("/sub/deeper").c_str(), "/d/deeper"), FR_OK);
}

TEST_P(EntriesTest, ChmodChangesOnlyTheMaskedBits) {
  ASSERT_EQ(testing::write_file(path("/f"), pattern(10)), FR_OK);
  FILINFO info{};
  // The mask holds RDO, DIR and VOL, and the value holds RDO, HID, DIR and VOL. Only RDO is set:
  // HID lies outside the mask, and DIR and VOL stay unchanged. AM_ARC was already set on the new
  // file.
  ASSERT_EQ(f_chmod(path("/f").c_str(), AM_RDO | AM_HID | AM_DIR | AM_VOL, AM_RDO | AM_DIR | AM_VOL), FR_OK);
  ASSERT_EQ(stat("/f", &info), FR_OK);
  EXPECT_EQ(info.fattrib, AM_ARC | AM_RDO);
  // The mask also covers ARC, which the value leaves out, so ARC is cleared; RDO lies outside the
  // mask and stays.
  ASSERT_EQ(f_chmod(path("/f").c_str(), AM_SYS | AM_HID, AM_SYS | AM_HID | AM_ARC), FR_OK);
  ASSERT_EQ(stat("/f", &info), FR_OK);
  EXPECT_EQ(info.fattrib, AM_RDO | AM_SYS | AM_HID);
  // The root has no entry whose attributes could change.
  EXPECT_EQ(f_chmod(path("/").c_str(), AM_RDO, AM_RDO), FR_INVALID_NAME);
  EXPECT_EQ(f_chmod(path("/none").c_str(), AM_RDO, AM_RDO), FR_NO_FILE);
}

TEST_P(EntriesTest, UtimeSetsOnlyTheStampsGiven) {
  ASSERT_EQ(testing::write_file(path("/f"), pattern(10)), FR_OK);
  FILINFO before{}, after{};
  ASSERT_EQ(stat("/f", &before), FR_OK);
  FILINFO t{};
  // Only the creation pair is nonzero; the checks below show that the zero modification pair
  // leaves those stamps as they were.
  t.crdate = (1 << 9) | (2 << 5) | 3;
  t.crtime = (4 << 11) | (5 << 5) | 6;
  ASSERT_EQ(f_utime(path("/f").c_str(), &t), FR_OK);
  ASSERT_EQ(stat("/f", &after), FR_OK);
  EXPECT_EQ(after.crdate, t.crdate);
  EXPECT_EQ(after.crtime, t.crtime);
  EXPECT_EQ(after.fdate, before.fdate);
  EXPECT_EQ(after.ftime, before.ftime);

  // Reset, so this call carries only modification stamps.
  t = FILINFO{};
  // Fields near their maximums, to check that packed values come back intact.
  t.fdate = (40 << 9) | (12 << 5) | 31;
  t.ftime = (23 << 11) | (59 << 5) | 29;
  ASSERT_EQ(f_utime(path("/f").c_str(), &t), FR_OK);
  ASSERT_EQ(stat("/f", &after), FR_OK);
  EXPECT_EQ(after.fdate, t.fdate);
  EXPECT_EQ(after.ftime, t.ftime);
  // The creation stamp from the first call survives.
  EXPECT_EQ(after.crdate, (1 << 9) | (2 << 5) | 3);
  EXPECT_EQ(f_utime(path("/").c_str(), &t), FR_INVALID_NAME);
}

}  // namespace
}  // namespace kx::fat
