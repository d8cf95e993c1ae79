// Creating volumes: the choice of FAT type and geometry, the boot record, FSInfo, FATs and root
// directory, an optional partition table, and the volume label.
#include <cstring>
#include <memory>

#include "fs/fat/dir_index.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "fs/fat/unicode.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

// Automatic cluster sizes: one sector, doubled for each boundary the volume reaches.
constexpr uint32_t kFat16Bounds[] = {1, 4, 16, 64, 256, 512};  // units of 4096 sectors
constexpr uint32_t kFat32Bounds[] = {1, 2, 4, 8, 16, 32};      // units of 131072 sectors
// Upper bound on sectors per cluster: plan_layout clamps a requested size to it and never doubles
// an automatic size past it.
constexpr uint32_t kMaxClusterSectors = 128;
constexpr uint32_t kMaxAlign = 32768;
constexpr uint32_t kMaxAuBytes = 0x1000000;
// The volume begins at this sector when a partition table is written, and create_partition starts
// its first partition at the same sector, so the table and the boot record agree.
constexpr uint32_t kPartitionStart = 63;
// Both offsets count from b_vol; the boot record's backup-sector field is set from this constant.
constexpr uint32_t kBackupBootSector = 6;
constexpr uint32_t kFsInfoCopy = 7;

// Zero is excluded explicitly because 0 & (0 - 1) is also 0.
bool is_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

template <size_t N>
uint32_t auto_cluster(uint32_t units, const uint32_t (&bounds)[N]) {
  uint32_t pau = 1;
  for (uint32_t b : bounds) {
    if (b > units) break;
    pau <<= 1;
  }
  return pau;
}

// The system byte depends on the type and, below FAT32, on whether the volume reaches 0x10000
// sectors.
uint8_t partition_type(const Layout& l, uint32_t sz_vol) {
  if (l.fsty == FS_FAT32) return 0x0C;
  if (sz_vol >= 0x10000) return 0x06;
  return l.fsty == FS_FAT16 ? 0x04 : 0x01;
}

// Fills one whole sector; the geometry fields are fixed and the hidden-sector count is b_vol, the
// volume's first sector.
void build_boot_record(uint8_t* buf, uint32_t ss, const Layout& l, uint32_t b_vol, uint32_t sz_vol,
                       uint8_t n_fat, uint32_t n_root, uint32_t serial) {
  std::memset(buf, 0, ss);
  std::memcpy(buf + BS_JmpBoot, "\xEB\xFE\x90" "MSDOS5.0", 11);
  store_le16(buf + BPB_BytsPerSec, static_cast<uint16_t>(ss));
  buf[BPB_SecPerClus] = static_cast<uint8_t>(l.pau);
  store_le16(buf + BPB_RsvdSecCnt, static_cast<uint16_t>(l.sz_rsv));
  buf[BPB_NumFATs] = n_fat;
  // A FAT32 root has no fixed entry count: it is the chain starting at cluster 2.
  store_le16(buf + BPB_RootEntCnt, static_cast<uint16_t>(l.fsty == FS_FAT32 ? 0 : n_root));
  // Only one of the two total-sector fields is set; the other stays zero from the memset.
  if (sz_vol < 0x10000) {
    store_le16(buf + BPB_TotSec16, static_cast<uint16_t>(sz_vol));
  } else {
    store_le32(buf + BPB_TotSec32, sz_vol);
  }
  buf[BPB_Media] = 0xF8;
  store_le16(buf + BPB_SecPerTrk, 63);
  store_le16(buf + BPB_NumHeads, 255);
  store_le32(buf + BPB_HiddSec, b_vol);
  if (l.fsty == FS_FAT32) {
    store_le32(buf + BS_VolID32, serial);
    store_le32(buf + BPB_FATSz32, l.sz_fat);
    store_le32(buf + BPB_RootClus32, 2);
    store_le16(buf + BPB_FSInfo32, 1);
    store_le16(buf + BPB_BkBootSec32, kBackupBootSector);
    buf[BS_DrvNum32] = 0x80;
    buf[BS_BootSig32] = 0x29;
    std::memcpy(buf + BS_VolLab32, "NO NAME    FAT32   ", 19);
  } else {
    store_le32(buf + BS_VolID, serial);
    store_le16(buf + BPB_FATSz16, static_cast<uint16_t>(l.sz_fat));
    buf[BS_DrvNum] = 0x80;
    buf[BS_BootSig] = 0x29;
    std::memcpy(buf + BS_VolLab, "NO NAME    FAT     ", 19);
  }
  store_le16(buf + BS_55AA, 0xAA55);
}

// The free count is n_clst - 1 because the root directory already holds one cluster.
void build_fsinfo(uint8_t* buf, uint32_t ss, uint32_t free_clusters) {
  std::memset(buf, 0, ss);
  store_le32(buf + FSI_LeadSig, 0x41615252);
  store_le32(buf + FSI_StrucSig, 0x61417272);
  store_le32(buf + FSI_Free_Count, free_clusters);
  store_le32(buf + FSI_Nxt_Free, 2);
  store_le16(buf + BS_55AA, 0xAA55);
}

// Writes count sectors from sect on, the buffer (sz_buf sectors) at a time.
bool write_runs(uint8_t pdrv, const uint8_t* buf, uint32_t sz_buf, uint32_t sect, uint32_t count) {
  while (count > 0) {
    const uint32_t n = count < sz_buf ? count : sz_buf;
    if (disk_write(pdrv, buf, sect, n) != RES_OK) return false;
    sect += n;
    count -= n;
  }
  return true;
}

// Writes every structure of a planned volume; buf holds sz_buf sectors.
FRESULT write_volume(uint8_t pdrv, uint32_t ss, const Layout& l, uint32_t b_vol, uint32_t sz_vol,
                     uint8_t fmt, uint8_t n_fat, uint32_t n_root, uint8_t* buf, uint32_t sz_buf) {
  // The serial number mixes the current timestamp with the volume size.
  const uint32_t serial = get_fattime() + sz_vol;

  // Nothing of the old contents stays: the whole area is released first.
  uint32_t range[2] = {b_vol, b_vol + sz_vol - 1};
  disk_ioctl(pdrv, CTRL_TRIM, range);

  build_boot_record(buf, ss, l, b_vol, sz_vol, n_fat, n_root, serial);
  // On FAT32 the boot record must also reach the backup sector before the buffer is reused for
  // FSInfo, so this order matters.
  if (disk_write(pdrv, buf, b_vol, 1) != RES_OK) return FR_DISK_ERR;
  if (l.fsty == FS_FAT32) {
    disk_write(pdrv, buf, b_vol + kBackupBootSector, 1);
    build_fsinfo(buf, ss, l.n_clst - 1);
    // The FSInfo sector goes to its copy and then to sector 1, both from the same buffer.
    disk_write(pdrv, buf, b_vol + kFsInfoCopy, 1);
    disk_write(pdrv, buf, b_vol + 1, 1);
  }

  // The whole buffer is cleared because write_runs sends multi-sector runs from it; the 64-bit
  // product keeps the size from overflowing.
  std::memset(buf, 0, uint64_t{sz_buf} * ss);
  uint32_t sect = l.b_fat;
  // Each FAT copy gets a first sector holding the reserved entries, followed by sz_fat - 1 zeroed
  // sectors.
  for (uint8_t i = 0; i < n_fat; ++i) {
    // Entries 0 and 1 hold the media byte and end marks; on FAT32 entry 2 ends the root's chain.
    if (l.fsty == FS_FAT32) {
      store_le32(buf + 0, 0xFFFFFFF8);
      store_le32(buf + 4, 0xFFFFFFFF);
      store_le32(buf + 8, 0x0FFFFFFF);
    } else {
      // For both FAT12 and FAT16, one 32-bit store covers entries 0 and 1.
      store_le32(buf, l.fsty == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
    }
    if (!write_runs(pdrv, buf, 1, sect, 1)) return FR_DISK_ERR;
    // Only the first sector held entries. Clearing it again lets the rest of the FAT, and later
    // the root, go out as zeros.
    std::memset(buf, 0, ss);
    if (!write_runs(pdrv, buf, sz_buf, sect + 1, l.sz_fat - 1)) return FR_DISK_ERR;
    sect += l.sz_fat;
  }

  // After the FATs, sect equals b_data. A FAT32 root is one cluster there, which FAT entry 2 ends,
  // while a FAT12/16 root is its fixed sz_dir sectors.
  const uint32_t root_sectors = l.fsty == FS_FAT32 ? l.pau : l.sz_dir;
  if (!write_runs(pdrv, buf, sz_buf, sect, root_sectors)) return FR_DISK_ERR;

  // A value of 100 in the first slot means one partition covering the whole drive, sized in
  // percent.
  if (!(fmt & FM_SFD)) {
    const uint32_t whole_drive[4] = {100, 0, 0, 0};
    if (FRESULT res = create_partition(pdrv, whole_drive, partition_type(l, sz_vol), buf); res != FR_OK) {
      return res;
    }
  }
  // The sync makes every write reach the medium before success is reported.
  return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// The 11 bytes of a volume label: upper case, code page 437, space padded. *len is its length
// without trailing spaces.
FRESULT make_label(const char* label, uint8_t* name, uint32_t* len) {
  std::memset(name, ' ', 11);
  uint32_t di = 0;
  // Any control character ends the label, including the terminator.
  while (static_cast<uint8_t>(*label) >= 0x20) {
    const uint32_t uc = tchar2uni(&label);
    if (uc >= 0x10000) return FR_INVALID_NAME;  // malformed, or beyond the basic plane
    const uint16_t c = ff_uni2oem(ff_wtoupper(uc), kCodePage);
    // Characters the code page cannot hold come back as 0. Listed punctuation below 0x80 is
    // rejected.
    if (c == 0 || (c < 0x80 && std::strchr("+.,;=[]/*:<>|\\\"?\x7F", c) != nullptr)) return FR_INVALID_NAME;
    if (di >= 11) return FR_INVALID_NAME;
    name[di++] = static_cast<uint8_t>(c);
  }
  while (di > 0 && name[di - 1] == ' ') --di;
  // A label whose first byte equals DDEM would read as a deleted entry.
  if (di > 0 && name[0] == DDEM) return FR_INVALID_NAME;
  *len = di;
  return FR_OK;
}

}  // namespace

FRESULT plan_layout(uint32_t b_vol, uint32_t sz_vol, uint32_t ss, uint8_t fmt, uint8_t n_fat, uint32_t n_root,
                    uint32_t sz_au, uint32_t align, Layout* out) {
  uint8_t fsty;
  // When both flags are set, planning starts at FAT16 and turns to FAT32 only when the cluster
  // count exceeds the FAT16 range.
  if (fmt & FM_FAT) {
    fsty = FS_FAT16;
  } else if (fmt & FM_FAT32) {
    fsty = FS_FAT32;
  } else {
    return FR_INVALID_PARAMETER;
  }
  if (sz_au > kMaxClusterSectors) sz_au = kMaxClusterSectors;

  // Each pass plans one type and cluster size. A pass that does not fit either changes sz_au or
  // fsty and retries, or aborts.
  for (;;) {
    uint32_t pau = sz_au;
    uint64_t n_clst, fat_bytes;
    uint32_t sz_rsv, sz_dir;
    if (fsty == FS_FAT32) {
      if (pau == 0) pau = auto_cluster(sz_vol / 0x20000, kFat32Bounds);
      n_clst = sz_vol / pau;
      // Four bytes per cluster, plus eight for the two reserved entries.
      fat_bytes = n_clst * 4 + 8;
      sz_rsv = 32;
      sz_dir = 0;
      if (n_clst <= MAX_FAT16 || n_clst > MAX_FAT32) return FR_MKFS_ABORTED;
    } else {
      if (pau == 0) pau = auto_cluster(sz_vol / 0x1000, kFat16Bounds);
      n_clst = sz_vol / pau;
      if (n_clst > MAX_FAT12) {
        fat_bytes = n_clst * 2 + 4;
      } else {
        fsty = FS_FAT12;
        // Entries take 1.5 bytes. Example: 2000 clusters give 6001 / 2 + 3 = 3003 bytes, which is
        // 6 sectors of 512.
        fat_bytes = (n_clst * 3 + 1) / 2 + 3;
      }
      sz_rsv = 1;
      // Example: 512 root entries with 512-byte sectors fill 32 sectors.
      sz_dir = n_root * SZDIRE / ss;
    }
    uint64_t sz_fat = (fat_bytes + ss - 1) / ss;
    uint64_t b_fat = uint64_t{b_vol} + sz_rsv;
    const uint64_t b_data = b_fat + sz_fat * n_fat + sz_dir;
    // The volume must hold the system area plus at least 16 clusters; b_data includes b_vol, so
    // b_vol is subtracted back out.
    if (sz_vol < b_data + uint64_t{pau} * 16 - b_vol) return FR_MKFS_ABORTED;

    // The data area, and with it every cluster, starts on an alignment boundary.
    uint64_t gap = (b_data + align - 1) / align * align - b_data;
    if (fsty == FS_FAT32) {
      sz_rsv += static_cast<uint32_t>(gap);
      b_fat += gap;
    } else {
      // FAT32 puts the gap into reserved sectors. With two FATs here, an odd gap first moves one
      // sector to the reserved area so both FATs can grow by gap / 2.
      if (n_fat == 2 && gap % 2 != 0) {
        ++sz_rsv;
        ++b_fat;
        --gap;
      }
      sz_fat += gap / n_fat;
    }
    const uint64_t system = sz_rsv + sz_fat * n_fat + sz_dir;
    // Alignment can push the data area to the end of a small volume.
    if (system >= sz_vol) return FR_MKFS_ABORTED;
    // Recounted because alignment shrank the data area.
    n_clst = (sz_vol - system) / pau;

    // Too few clusters for FAT32: an automatic size halves the cluster and tries again, while an
    // explicit size aborts.
    if (fsty == FS_FAT32 && n_clst <= MAX_FAT16) {
      if (sz_au == 0 && pau / 2 != 0) {
        sz_au = pau / 2;
        continue;
      }
      return FR_MKFS_ABORTED;
    }
    // Too many clusters for FAT16: an automatic size doubles up to 64 sectors, then FAT32 is tried
    // if allowed, then doubling continues up to 128.
    if (fsty == FS_FAT16 && n_clst > MAX_FAT16) {
      if (sz_au == 0 && pau * 2 <= 64) {
        sz_au = pau * 2;
        continue;
      }
      if (fmt & FM_FAT32) {
        fsty = FS_FAT32;
        continue;
      }
      if (sz_au == 0 && pau * 2 <= kMaxClusterSectors) {
        sz_au = pau * 2;
        continue;
      }
      return FR_MKFS_ABORTED;
    }
    // FAT12 is chosen only from the count before alignment, so a FAT16 plan that drops into FAT12
    // range retries with larger clusters.
    if (fsty == FS_FAT16 && n_clst <= MAX_FAT12) {
      if (sz_au == 0 && pau * 2 <= kMaxClusterSectors) {
        sz_au = pau * 2;
        continue;
      }
      return FR_MKFS_ABORTED;
    }
    if (fsty == FS_FAT12 && n_clst > MAX_FAT12) return FR_MKFS_ABORTED;

    *out = Layout{fsty,
                  pau,
                  sz_rsv,
                  static_cast<uint32_t>(sz_fat),
                  sz_dir,
                  static_cast<uint32_t>(n_clst),
                  static_cast<uint32_t>(b_fat),
                  static_cast<uint32_t>(b_fat + sz_fat * n_fat + sz_dir)};
    return FR_OK;
  }
}

FRESULT f_mkfs(const char* path, const MKFS_PARM* opt, void* work, uint32_t len) {
  static constexpr MKFS_PARM kDefaults = {FM_ANY, 0, 0, 0, 0};
  const int vol = get_ldnumber(&path);
  if (vol < 0) return FR_INVALID_DRIVE;
  // pdrv below equals the logical drive number itself.
  if (FATFS* fs = registered_volume(vol)) fs->fs_type = 0;
  const auto pdrv = static_cast<uint8_t>(vol);
  if (disk_initialize(pdrv) & STA_NOINIT) return FR_NOT_READY;
  // Initialisation never reports protection; ask the drive's status for it.
  if (disk_status(pdrv) & STA_PROTECT) return FR_WRITE_PROTECTED;
  if (opt == nullptr) opt = &kDefaults;

  uint32_t align = opt->align;
  // The alignment comes from the options, else from the device's block size, else defaults to 1.
  if (align == 0 && disk_ioctl(pdrv, GET_BLOCK_SIZE, &align) != RES_OK) align = 1;
  if (!is_pow2(align) || align > kMaxAlign) align = 1;
  uint16_t ss = 0;
  if (disk_ioctl(pdrv, GET_SECTOR_SIZE, &ss) != RES_OK || !is_pow2(ss) || ss < 512 || ss > kMaxSectorSize) {
    return FR_DISK_ERR;
  }
  // Any value other than 2 gives one FAT.
  const uint8_t n_fat = opt->n_fat == 2 ? 2 : 1;
  uint32_t n_root = opt->n_root;
  // The root must fill whole sectors: 512-byte sectors hold 16 entries, so the count must be a
  // multiple of 16.
  if (n_root < 1 || n_root > 32768 || n_root % (ss / SZDIRE) != 0) n_root = 512;
  const uint32_t au = opt->au_size <= kMaxAuBytes && is_pow2(opt->au_size) ? opt->au_size : 0;
  // An allocation unit smaller than a sector divides to 0, which means automatic. Example: 256
  // bytes with ss 512 gives 0.
  const uint32_t sz_au = au / ss;

  // Bytes past the last whole sector of the work area are not used.
  const uint32_t sz_buf = len / ss;
  if (sz_buf == 0) return FR_NOT_ENOUGH_CORE;
  // A heap buffer taken below is released on every return path.
  std::unique_ptr<void, void (*)(void*)> owned(nullptr, ff_memfree);
  if (work == nullptr) {
    owned.reset(ff_memalloc(sz_buf * ss));
    if (!owned) return FR_NOT_ENOUGH_CORE;
    work = owned.get();
  }

  uint32_t sz_vol = 0;
  if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_vol) != RES_OK) return FR_DISK_ERR;
  uint32_t b_vol = 0;
  if (!(opt->fmt & FM_SFD) && sz_vol > kPartitionStart) {
    b_vol = kPartitionStart;
    sz_vol -= kPartitionStart;
  }
  // After the partition offset, fewer than 128 sectors abort.
  if (sz_vol < 128) return FR_MKFS_ABORTED;

  Layout layout;
  FRESULT res = plan_layout(b_vol, sz_vol, ss, opt->fmt, n_fat, n_root, sz_au, align, &layout);
  if (res != FR_OK) return res;
  return write_volume(pdrv, ss, layout, b_vol, sz_vol, opt->fmt, n_fat, n_root, static_cast<uint8_t*>(work),
                      sz_buf);
}

FRESULT create_partition(uint8_t drv, const uint32_t sizes[4], uint8_t sys, uint8_t* buf) {
  uint32_t sz_drv = 0;
  if (disk_ioctl(drv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
  // Heads double from 8 until the cylinder count is at most 1024. The byte wraps to 0 after 128,
  // which selects 255. Example: 2000000 sectors give 3968 and 1984 cylinders, then 992 with 32
  // heads.
  uint8_t n_hd = 8;
  while (n_hd != 0 && sz_drv / n_hd / 63 > 1024) n_hd = static_cast<uint8_t>(n_hd << 1);
  if (n_hd == 0) n_hd = 255;

  uint16_t ss = 0;
  if (disk_ioctl(drv, GET_SECTOR_SIZE, &ss) != RES_OK) return FR_DISK_ERR;
  std::memset(buf, 0, ss);
  // The sector number goes in the low six bits of p[1], the cylinder's bits 8 and 9 go in its top
  // two bits, and the low eight bits go in p[2].
  auto put_chs = [&](uint8_t* p, uint32_t lba) {
    const uint32_t cy = lba / 63 / n_hd;
    p[0] = static_cast<uint8_t>(lba / 63 % n_hd);
    p[1] = static_cast<uint8_t>(((cy >> 2) & 0xC0) | (lba % 63 + 1));
    p[2] = static_cast<uint8_t>(cy);
  };
  uint32_t s_lba = kPartitionStart;
  for (int i = 0; i < 4 && sizes[i] != 0 && s_lba < sz_drv; ++i) {
    // Sizes up to 100 are percentages of the drive; larger values are sector counts. Both are cut
    // at the drive's end.
    uint64_t n = sizes[i] <= 100 ? uint64_t{sz_drv} * sizes[i] / 100 : sizes[i];
    if (s_lba + n > sz_drv) n = sz_drv - s_lba;
    if (n == 0) break;
    uint8_t* pte = buf + MBR_Table + i * SZ_PTE;
    put_chs(pte + 1, s_lba);
    pte[4] = sys;
    put_chs(pte + 5, static_cast<uint32_t>(s_lba + n - 1));
    store_le32(pte + 8, s_lba);
    store_le32(pte + 12, static_cast<uint32_t>(n));
    s_lba += static_cast<uint32_t>(n);
  }
  store_le16(buf + BS_55AA, 0xAA55);
  // The table occupies sector 0 of the drive.
  return disk_write(drv, buf, 0, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT f_setlabel(const char* label) {
  return with_volume(&label, FA_WRITE, [&](FATFS* fs) {
    uint8_t name[11];
    uint32_t len = 0;
    FRESULT res = make_label(label, name, &len);
    if (res != FR_OK) return res;

    DIR dj{};
    dj.obj.fs = fs;
    // A DIR with sclust 0 starts at the root, and dir_read with vol set stops at the label entry;
    // FR_NO_FILE means there is none.
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) res = dir_read(&dj, 1);
    if (res == FR_OK) {  // a label exists: replace or remove it
      if (len > 0) {
        std::memcpy(dj.dir + DIR_Name, name, 11);
      } else {
        // An empty label deletes the existing entry.
        dj.dir[DIR_Name] = DDEM;
      }
      fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
      res = FR_OK;
      // With no existing label and an empty new one, nothing is written.
      if (len > 0 && (res = dir_alloc(&dj, 1)) == FR_OK) {
        std::memset(dj.dir, 0, SZDIRE);
        std::memcpy(dj.dir + DIR_Name, name, 11);
        dj.dir[DIR_Attr] = AM_VOL;
        fs->wflag = 1;
      }
    }
    dir_index_drop(fs, 0);  // the label took or freed a root entry
    // The volume is synced only when the label change succeeded.
    return res == FR_OK ? sync_fs(fs) : res;
  });
}

}  // namespace kx::fat
