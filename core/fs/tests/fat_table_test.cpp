// Volumes and the FAT: drive prefixes, finding and checking a volume, FAT entries of all three
// types, cluster chains, FSInfo, mount ids and the open-object table.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_disk.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "testing/temp_dir.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

using testing::DiskSpec;
using testing::EngineDisk;

TEST(DrivePrefix, OneDigitFrom0To7) {
  struct Case {
    const char* path;
    int drive;
    const char* rest;
  } cases[] = {
      {"0:/a", 0, "/a"}, {"7:", 7, ""},       {"3:x:y", 3, "x:y"}, {"/a/b", 0, "/a/b"},
      {"8:/a", -1, ""},  {"9:", -1, ""},      {"10:/a", -1, ""},   {"a:/b", -1, ""},
      {"/a:b", -1, ""},  {":", -1, ""},       {"", 0, ""},
  };
  for (const Case& c : cases) {
    const char* p = c.path;
    // get_ldnumber returns the drive and moves p past "N:"; a path with no colon means drive 0 and
    // leaves p untouched.
    EXPECT_EQ(get_ldnumber(&p), c.drive) << c.path;
    if (c.drive >= 0) {
      // Where the result is -1, the cursor is not checked.
      EXPECT_STREQ(p, c.rest) << c.path;
    }
  }
  // Drive numbers past 7 are refused by the API calls as well.
  EXPECT_EQ(f_mount(nullptr, "8:", 0), FR_INVALID_DRIVE);
  FILINFO info;
  EXPECT_EQ(f_stat("12:/x", &info), FR_INVALID_DRIVE);
}

class FatTableTest : public ::testing::Test {
 protected:
  // A formatted and mounted volume; cluster bytes 4096 unless said otherwise.
  std::unique_ptr<EngineDisk> volume(uint64_t size, uint8_t n_fat = 1, uint32_t au = 4096, uint32_t block = 4096) {
    // count_ gives each volume its own container file, so one test may hold several.
    auto disk = EngineDisk::create(dir_.file("v" + std::to_string(count_++) + ".vault"), DiskSpec{size, block, 64});
    EXPECT_EQ(disk->format(MKFS_PARM{FM_ANY | FM_SFD, n_fat, 0, 512, au}), FR_OK);
    EXPECT_EQ(disk->mount(), FR_OK);
    return disk;
  }

  // Remounts from the device, so what is read next comes from the disk.
  void remount(EngineDisk& disk) {
    // sync_fs runs first, so cached FAT and FSInfo changes reach the device before the volume is
    // read again.
    ASSERT_EQ(sync_fs(&disk.fs()), FR_OK);
    disk.unmount();
    ASSERT_EQ(disk.mount(), FR_OK);
  }

  std::vector<uint8_t> read_sectors(EngineDisk& disk, uint32_t sect, uint32_t count) {
    // Sized for 4096-byte sectors.
    std::vector<uint8_t> out(count * 4096u);
    EXPECT_EQ(disk_read(disk.drive(), out.data(), sect, count), RES_OK);
    return out;
  }

  kx::testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(FatTableTest, EntriesOfAllThreeTypes) {
  struct Case {
    uint64_t size;
    uint8_t type;
  } cases[] = {{12u << 20, FS_FAT12}, {64u << 20, FS_FAT16}, {300u << 20, FS_FAT32}};
  for (const Case& c : cases) {
    // Two FATs, so the mirror check below has a copy to compare.
    auto disk = volume(c.size, 2);
    FATFS& fs = disk->fs();
    ASSERT_EQ(fs.fs_type, c.type);
    FATOBJ obj = disk->object();
    const uint32_t last = fs.n_fatent - 1;
    // FAT12 entries 2730 and 2731 share bytes 4095 and 4096: two sectors.
    const uint32_t clusters[] = {2, 3, 2730, 2731, 2732, last - 1, last};
    const uint32_t mask = c.type == FS_FAT12 ? 0xFFF : c.type == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF;
    for (uint32_t i = 0; i < std::size(clusters); ++i) {
      // A distinct value for each slot reveals a neighbour that was overwritten; for example, i =
      // 2 on FAT12 gives (0xABCDE00 + 0x222) & 0xFFF = 0x022.
      ASSERT_EQ(put_fat(&fs, clusters[i], (0xABCDE00 + i * 0x111) & mask), FR_OK);
    }
    remount(*disk);
    for (uint32_t i = 0; i < std::size(clusters); ++i) {
      EXPECT_EQ(get_fat(&obj, clusters[i]), (0xABCDE00 + i * 0x111) & mask) << int(c.type) << " " << clusters[i];
    }
    // Cluster 4 was never written, so it reads 0 (free).
    EXPECT_EQ(get_fat(&obj, 4), 0u);
    // Cluster numbers below 2 or at n_fatent read as 1, and put_fat refuses them with FR_INT_ERR.
    EXPECT_EQ(get_fat(&obj, 1), 1u);
    EXPECT_EQ(get_fat(&obj, fs.n_fatent), 1u);
    EXPECT_EQ(put_fat(&fs, 1, 5), FR_INT_ERR);
    EXPECT_EQ(put_fat(&fs, fs.n_fatent, 5), FR_INT_ERR);

    // The end mark lands as all ones of the type.
    ASSERT_EQ(put_fat(&fs, 3, 0xFFFFFFFF), FR_OK);
    EXPECT_EQ(get_fat(&obj, 3), mask);

    // The second FAT follows the first.
    ASSERT_EQ(sync_fs(&fs), FR_OK);
    // After sync_fs, the two FAT ranges match sector for sector.
    EXPECT_EQ(read_sectors(*disk, fs.fatbase, fs.fsize), read_sectors(*disk, fs.fatbase + fs.fsize, fs.fsize));
  }
}

TEST_F(FatTableTest, Fat32KeepsTheTopFourBits) {
  auto disk = volume(300u << 20);
  FATFS& fs = disk->fs();
  ASSERT_EQ(fs.fs_type, FS_FAT32);
  // Loads the FAT's first sector; FAT32 entry 10 sits at byte 40.
  ASSERT_EQ(move_window(&fs, fs.fatbase), FR_OK);
  store_le32(fs.win + 10 * 4, 0xA0000000);
  // Marks the window dirty, as if the raw bits were a pending change.
  fs.wflag = 1;
  ASSERT_EQ(put_fat(&fs, 10, 0x0123456), FR_OK);
  // The top nibble A is kept; only the low 28 bits change.
  EXPECT_EQ(load_le32(fs.win + 10 * 4), 0xA0123456u);
  FATOBJ obj = disk->object();
  // get_fat masks the top four bits away.
  EXPECT_EQ(get_fat(&obj, 10), 0x0123456u);
}

TEST_F(FatTableTest, ChainsGrowContiguouslyAndSearchFromTheLastAllocation) {
  auto disk = volume(64u << 20);
  FATFS& fs = disk->fs();
  FATOBJ obj = disk->object();
  // FAT16 keeps its root outside the clusters, so a fresh volume's first free cluster is 2.
  const uint32_t first = create_chain(&obj, 0);
  ASSERT_EQ(first, 2u);
  EXPECT_EQ(create_chain(&obj, first), 3u);  // the next cluster, free: contiguous
  EXPECT_EQ(create_chain(&obj, first), 3u);  // the chain goes on already: nothing allocated
  // The search starts after the last allocation, 3, so it finds 4.
  EXPECT_EQ(create_chain(&obj, 0), 4u);      // another chain
  EXPECT_EQ(create_chain(&obj, 3), 5u);      // 4 is taken: the first free one after the hint
  EXPECT_EQ(fs.last_clst, 5u);
  EXPECT_EQ(get_fat(&obj, 3), 5u);
  EXPECT_EQ(get_fat(&obj, 5), 0xFFFFu);
  // Cluster 1 is out of range; the result 1 reports the error.
  EXPECT_EQ(create_chain(&obj, 1), 1u);

  // A volume known to be full is not searched.
  fs.free_clst = 0;
  EXPECT_EQ(create_chain(&obj, 0), 0u);
  EXPECT_EQ(create_chain(&obj, 5), 0u);
}

TEST_F(FatTableTest, AFullVolumeHasNoClusterToGive) {
  auto disk = volume(12u << 20);
  FATFS& fs = disk->fs();
  FATOBJ obj = disk->object();
  const uint32_t nfree = disk->free_clusters();
  uint32_t clst = 0;
  for (uint32_t i = 0; i < nfree; ++i) {
    // Each call extends the same chain by one cluster, until every free cluster is used.
    clst = create_chain(&obj, clst);
    ASSERT_GE(clst, 2u);
  }
  EXPECT_EQ(fs.free_clst, 0u);
  fs.free_clst = 0xFFFFFFFF;  // unknown: the search itself finds nothing
  EXPECT_EQ(create_chain(&obj, clst), 0u);
  EXPECT_EQ(create_chain(&obj, 0), 0u);
}

TEST_F(FatTableTest, FreeingAChainTrimsEachRunOfClusters) {
  // One cluster per device block, so each freed cluster releases its block.
  auto disk = volume(8u << 20, 1, 16384, 16384);
  FATFS& fs = disk->fs();
  FATOBJ obj = disk->object();
  const uint32_t nfree = disk->free_clusters();
  const uint32_t chain[] = {5, 6, 7, 20, 21};
  // Builds a chain of two runs, 5-7 and 20-21, ending in an end mark.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(put_fat(&fs, chain[i], i < 4 ? chain[i + 1] : 0xFFFFFFFF), FR_OK);
  // One cluster of data: csize sectors of 4096 bytes, 4 of them here.
  const std::vector<uint8_t> data(fs.csize * 4096u, 0x77);
  // Fills 8-19 too, outside the chain, to show that they are left alone.
  for (uint32_t c = 5; c <= 21; ++c) ASSERT_EQ(disk_write(disk->drive(), data.data(), clst2sect(&fs, c), fs.csize), RES_OK);

  fs.free_clst = nfree - 5;  // as if they had been allocated
  ASSERT_EQ(remove_chain(&obj, 5, 0), FR_OK);
  for (uint32_t c = 5; c <= 21; ++c) {
    const bool freed = c <= 7 || c >= 20;
    // For the first byte of each cluster, released blocks read back 0 and the rest keep 0x77.
    EXPECT_EQ(read_sectors(*disk, clst2sect(&fs, c), 1)[0], freed ? 0 : 0x77) << c;
    if (freed) {
      EXPECT_EQ(get_fat(&obj, c), 0u) << c;
    }
  }
  // The five freed clusters bring the count back to nfree.
  EXPECT_EQ(fs.free_clst, nfree);

  // With a previous cluster the chain is cut after it.
  ASSERT_EQ(put_fat(&fs, 30, 31), FR_OK);
  ASSERT_EQ(put_fat(&fs, 31, 32), FR_OK);
  ASSERT_EQ(put_fat(&fs, 32, 0xFFFFFFFF), FR_OK);
  // With 30 as the previous cluster, 30 becomes the chain's end and everything from 31 onward is
  // freed.
  ASSERT_EQ(remove_chain(&obj, 31, 30), FR_OK);
  // 8 MiB with 16 KiB clusters is FAT12, so the end mark is 0xFFF.
  EXPECT_EQ(get_fat(&obj, 30), 0xFFFu);
  EXPECT_EQ(get_fat(&obj, 31), 0u);
  EXPECT_EQ(get_fat(&obj, 32), 0u);
  // Cluster 1 is not a valid start.
  EXPECT_EQ(remove_chain(&obj, 1, 0), FR_INT_ERR);
}

TEST_F(FatTableTest, FsInfoCarriesTheHintsAcrossMounts) {
  auto disk = volume(300u << 20);
  FATFS& fs = disk->fs();
  ASSERT_EQ(fs.fs_type, FS_FAT32);
  const uint32_t initial = fs.free_clst;
  EXPECT_EQ(initial, fs.n_fatent - 3);  // from the new volume's FSInfo

  // a.bin takes 10 clusters and b.bin 5; removing a.bin leaves a net 5 in use.
  ASSERT_EQ(testing::write_file(disk->path("/a.bin"), testing::pattern(10 * 4096)), FR_OK);
  ASSERT_EQ(testing::write_file(disk->path("/b.bin"), testing::pattern(5 * 4096)), FR_OK);
  ASSERT_EQ(f_unlink(disk->path("/a.bin").c_str()), FR_OK);
  // FSInfo lies one sector past the boot sector.
  const std::vector<uint8_t> info = read_sectors(*disk, fs.volbase + 1, 1);
  EXPECT_EQ(load_le32(info.data() + FSI_Free_Count), initial - 5);
  // The next-free hint records the last allocated cluster.
  EXPECT_EQ(load_le32(info.data() + FSI_Nxt_Free), fs.last_clst);
  EXPECT_EQ(load_le32(info.data() + FSI_LeadSig), 0x41615252u);

  remount(*disk);
  // After the remount, the count comes from FSInfo on disk.
  EXPECT_EQ(fs.free_clst, initial - 5);

  // Values out of range are not trusted: the count is taken again.
  std::vector<uint8_t> bad = info;
  // A free count above the cluster count cannot be right.
  store_le32(bad.data() + FSI_Free_Count, fs.n_fatent + 7);
  ASSERT_EQ(disk_write(disk->drive(), bad.data(), fs.volbase + 1, 1), RES_OK);
  disk->unmount();
  ASSERT_EQ(disk->mount(), FR_OK);
  const uint32_t nfree = disk->free_clusters();
  // The recount agrees with the value from before the bad count was written.
  EXPECT_EQ(nfree, initial - 5);
}

TEST_F(FatTableTest, CountingFreeClustersSkipsTheTwoReservedEntries) {
  auto disk = volume(64u << 20);
  FATFS& fs = disk->fs();
  // FAT16 keeps its root outside the clusters, so every data cluster starts free.
  ASSERT_EQ(fs.fs_type, FS_FAT16);
  const uint32_t all = fs.n_fatent - 2;
  EXPECT_EQ(disk->free_clusters(), all);
  // Entries 0 and 1 hold the media byte and end marks; zeroed, they still count no cluster.
  ASSERT_EQ(move_window(&fs, fs.fatbase), FR_OK);
  // These 4 bytes cover FAT16 entries 0 and 1.
  store_le32(fs.win, 0);
  fs.wflag = 1;
  remount(*disk);
  EXPECT_EQ(disk->free_clusters(), all);
}

TEST_F(FatTableTest, BrokenBootSectorsAreNoFileSystem) {
  auto disk = volume(64u << 20);
  // Kept to restore the volume after the cases.
  const std::vector<uint8_t> good = read_sectors(*disk, 0, 1);
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t size;
    uint32_t value;
  } cases[] = {
      {"sector size other than the drive's", BPB_BytsPerSec, 2, 512},
      {"three FATs", BPB_NumFATs, 1, 3},
      {"cluster size not a power of two", BPB_SecPerClus, 1, 3},
      {"no reserved sectors", BPB_RsvdSecCnt, 2, 0},
      {"root entries not whole sectors", BPB_RootEntCnt, 2, 100},
      {"system area beyond the volume", BPB_TotSec16, 2, 10},
      {"FAT too small for the clusters", BPB_FATSz16, 2, 1},
      {"no jump and no signature", 0, 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    // This case also clears the signature, then zeroes the jump byte below.
    if (c.offset == 0) store_le16(bad.data() + BS_55AA, 0);
    // Writes the value little-endian over size bytes.
    for (uint32_t i = 0; i < c.size; ++i) bad[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    ASSERT_EQ(disk_write(disk->drive(), bad.data(), 0, 1), RES_OK);
    disk->unmount();
    // Unmounting and mounting again forces the boot sector to be read again.
    EXPECT_EQ(disk->mount(), FR_NO_FILESYSTEM) << c.what;
  }
  ASSERT_EQ(disk_write(disk->drive(), good.data(), 0, 1), RES_OK);
  disk->unmount();
  EXPECT_EQ(disk->mount(), FR_OK);
}

TEST_F(FatTableTest, TypeFollowsTheClusterCount) {
  // A hand-made parameter block: 1 reserved sector, one FAT, one root sector (FAT12/16), then the
  // clusters of one sector each.
  auto disk = EngineDisk::create(dir_.file("bpb.vault"), DiskSpec{1u << 20, 16384, 64});
  // 4085 and 65525 are the largest cluster counts of FAT12 and FAT16.
  struct Case {
    uint32_t clusters;
    uint8_t type;
  } cases[] = {{4085, FS_FAT12}, {4086, FS_FAT16}, {65525, FS_FAT16}, {65526, FS_FAT32}};
  for (const Case& c : cases) {
    const bool fat32 = c.type == FS_FAT32;
    // Two bytes per entry for FAT12/16 and four for FAT32, plus the two reserved entries.
    const uint32_t fat_bytes = fat32 ? (c.clusters + 2) * 4 : (c.clusters + 2) * 2;
    // Rounded up to whole sectors; for example, 65526 clusters take 65528 × 4 = 262112 bytes,
    // which is 64 sectors.
    const uint32_t fat_sectors = (fat_bytes + 4095) / 4096;
    const uint32_t rsv = fat32 ? 2 : 1;
    // The FAT32 root lives in cluster 2, as BPB_RootClus32 says below, not in a fixed area.
    const uint32_t root = fat32 ? 0 : 1;
    std::vector<uint8_t> boot(4096, 0);
    boot[0] = 0xEB;
    store_le16(&boot[BPB_BytsPerSec], 4096);
    boot[BPB_SecPerClus] = 1;
    store_le16(&boot[BPB_RsvdSecCnt], static_cast<uint16_t>(rsv));
    boot[BPB_NumFATs] = 1;
    // 128 entries of 32 bytes fill the one 4096-byte root sector.
    store_le16(&boot[BPB_RootEntCnt], static_cast<uint16_t>(root * 128));
    // For example, 4085 clusters give 1 + 2 + 1 + 4085 = 4089 sectors, which fits the 16-bit
    // field.
    const uint32_t total = rsv + fat_sectors + root + c.clusters;
    if (total < 0x10000) {
      store_le16(&boot[BPB_TotSec16], static_cast<uint16_t>(total));
    } else {
      // The 65526 case needs 2 + 64 + 65526 = 65592 sectors, beyond 16 bits.
      store_le32(&boot[BPB_TotSec32], total);
    }
    if (fat32) {
      store_le32(&boot[BPB_FATSz32], fat_sectors);
      store_le32(&boot[BPB_RootClus32], 2);
      std::memcpy(&boot[BS_FilSysType32], "FAT32   ", 8);
    } else {
      store_le16(&boot[BPB_FATSz16], static_cast<uint16_t>(fat_sectors));
    }
    store_le16(&boot[BS_55AA], 0xAA55);
    ASSERT_EQ(disk_write(disk->drive(), boot.data(), 0, 1), RES_OK);
    disk->unmount();
    ASSERT_EQ(disk->mount(), FR_OK) << c.clusters;
    EXPECT_EQ(disk->fs().fs_type, c.type) << c.clusters;
    // n_fatent counts the two reserved entries as well as the clusters.
    EXPECT_EQ(disk->fs().n_fatent, c.clusters + 2);
  }
}

TEST_F(FatTableTest, RemountingInvalidatesOpenObjects) {
  auto disk = volume(12u << 20);
  ASSERT_EQ(testing::write_file(disk->path("/f.txt"), testing::pattern(100)), FR_OK);
  auto fil = std::make_unique<FIL>();
  ASSERT_EQ(f_open(fil.get(), disk->path("/f.txt").c_str(), FA_READ), FR_OK);
  DIR dir{};
  ASSERT_EQ(f_opendir(&dir, disk->path("/").c_str()), FR_OK);
  // Option 0 registers the same volume object again without mounting it.
  ASSERT_EQ(f_mount(&disk->fs(), disk->path().c_str(), 0), FR_OK);  // registered again
  uint8_t buf[10];
  uint32_t n;
  // Objects opened under the earlier mount are rejected from now on.
  EXPECT_EQ(f_read(fil.get(), buf, 10, &n), FR_INVALID_OBJECT);
  FILINFO info;
  EXPECT_EQ(f_readdir(&dir, &info), FR_INVALID_OBJECT);
  EXPECT_EQ(f_close(fil.get()), FR_INVALID_OBJECT);
  // The next call mounts again, with a new id; the old objects stay invalid.
  ASSERT_EQ(f_stat(disk->path("/f.txt").c_str(), &info), FR_OK);
  EXPECT_EQ(f_read(fil.get(), buf, 10, &n), FR_INVALID_OBJECT);
  // And the open-object table forgot them: the file opens for writing.
  ASSERT_EQ(f_open(fil.get(), disk->path("/f.txt").c_str(), FA_WRITE), FR_OK);
  EXPECT_EQ(f_close(fil.get()), FR_OK);
}

TEST_F(FatTableTest, ReadersShareAFileAWriterHasItAlone) {
  auto disk = volume(12u << 20);
  const std::string path = disk->path("/f.txt");
  ASSERT_EQ(testing::write_file(path, testing::pattern(100)), FR_OK);
  auto r1 = std::make_unique<FIL>(), r2 = std::make_unique<FIL>(), w = std::make_unique<FIL>();
  ASSERT_EQ(f_open(r1.get(), path.c_str(), FA_READ), FR_OK);
  ASSERT_EQ(f_open(r2.get(), path.c_str(), FA_READ), FR_OK);
  // Any reader blocks a writer, and blocks removal and renaming too.
  EXPECT_EQ(f_open(w.get(), path.c_str(), FA_READ | FA_WRITE), FR_LOCKED);
  EXPECT_EQ(f_unlink(path.c_str()), FR_LOCKED);
  EXPECT_EQ(f_rename(path.c_str(), "/g.txt"), FR_LOCKED);
  ASSERT_EQ(f_close(r1.get()), FR_OK);
  // One reader left still blocks the writer.
  EXPECT_EQ(f_open(w.get(), path.c_str(), FA_WRITE), FR_LOCKED);
  ASSERT_EQ(f_close(r2.get()), FR_OK);
  ASSERT_EQ(f_open(w.get(), path.c_str(), FA_WRITE), FR_OK);
  // A writer blocks even readers.
  EXPECT_EQ(f_open(r1.get(), path.c_str(), FA_READ), FR_LOCKED);
  ASSERT_EQ(f_close(w.get()), FR_OK);
  EXPECT_EQ(f_unlink(path.c_str()), FR_OK);
}

TEST_F(FatTableTest, TheOpenObjectTableHolds128) {
  auto disk = volume(12u << 20);
  ASSERT_EQ(testing::write_file(disk->path("/closed.txt"), testing::pattern(10)), FR_OK);
  std::vector<std::unique_ptr<FIL>> files;
  // Fills every slot of the open-object table with a new file.
  for (int i = 0; i < kOpenObjects; ++i) {
    files.push_back(std::make_unique<FIL>());
    ASSERT_EQ(f_open(files.back().get(), disk->path("/f" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK)
        << i;
  }
  auto extra = std::make_unique<FIL>();
  EXPECT_EQ(f_open(extra.get(), disk->path("/one too many").c_str(), FA_WRITE | FA_CREATE_NEW), FR_TOO_MANY_OPEN_FILES);
  // Opening an existing file needs a slot too.
  EXPECT_EQ(f_open(extra.get(), disk->path("/closed.txt").c_str(), FA_READ), FR_TOO_MANY_OPEN_FILES);
  DIR dir{};
  ASSERT_EQ(f_mkdir(disk->path("/sub").c_str()), FR_OK);
  // Folders take slots from the same table.
  EXPECT_EQ(f_opendir(&dir, disk->path("/sub").c_str()), FR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(f_unlink(disk->path("/closed.txt").c_str()), FR_OK);  // removing needs no entry
  for (auto& f : files) ASSERT_EQ(f_close(f.get()), FR_OK);
  // The kOpenObjects files plus /sub; closed.txt was removed.
  EXPECT_EQ(testing::list_dir(disk->path("/")).size(), kOpenObjects + 1u);
}

}  // namespace
}  // namespace kx::fat
