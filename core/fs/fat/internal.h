// The engine's internal calls, shared by its files and reached by its tests. Not for the volume
// layer: it uses engine.h only.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/fat/engine.h"

namespace kx::fat {

// On-disk layout: boot sector (BIOS parameter block) offsets.
constexpr uint32_t BS_JmpBoot = 0;
constexpr uint32_t BS_OEMName = 3;
constexpr uint32_t BPB_BytsPerSec = 11;
constexpr uint32_t BPB_SecPerClus = 13;
constexpr uint32_t BPB_RsvdSecCnt = 14;
constexpr uint32_t BPB_NumFATs = 16;
constexpr uint32_t BPB_RootEntCnt = 17;
constexpr uint32_t BPB_TotSec16 = 19;
constexpr uint32_t BPB_Media = 21;
constexpr uint32_t BPB_FATSz16 = 22;
constexpr uint32_t BPB_SecPerTrk = 24;
constexpr uint32_t BPB_NumHeads = 26;
constexpr uint32_t BPB_HiddSec = 28;
constexpr uint32_t BPB_TotSec32 = 32;
constexpr uint32_t BS_DrvNum = 36;      // FAT12/16
constexpr uint32_t BS_BootSig = 38;     // FAT12/16
constexpr uint32_t BS_VolID = 39;       // FAT12/16
constexpr uint32_t BS_VolLab = 43;      // FAT12/16, followed by the type field
constexpr uint32_t BPB_FATSz32 = 36;
constexpr uint32_t BPB_FSVer32 = 42;
constexpr uint32_t BPB_RootClus32 = 44;
constexpr uint32_t BPB_FSInfo32 = 48;
constexpr uint32_t BPB_BkBootSec32 = 50;
constexpr uint32_t BS_DrvNum32 = 64;
constexpr uint32_t BS_BootSig32 = 66;
constexpr uint32_t BS_VolID32 = 67;
constexpr uint32_t BS_VolLab32 = 71;    // followed by the type field
constexpr uint32_t BS_FilSysType32 = 82;
constexpr uint32_t BS_55AA = 510;
constexpr uint32_t MBR_Table = 446;     // four 16-byte partition entries
constexpr uint32_t SZ_PTE = 16;

// FSInfo sector.
constexpr uint32_t FSI_LeadSig = 0;
constexpr uint32_t FSI_StrucSig = 484;
constexpr uint32_t FSI_Free_Count = 488;
constexpr uint32_t FSI_Nxt_Free = 492;
constexpr uint32_t FSI_TrailSig = 508;

// Directory entry (32 bytes).
constexpr uint32_t SZDIRE = 32;
constexpr uint32_t DIR_Name = 0;
constexpr uint32_t DIR_Attr = 11;
constexpr uint32_t DIR_NTres = 12;     // case bits of the short name
constexpr uint32_t DIR_CrtTime10 = 13;
constexpr uint32_t DIR_CrtTime = 14;   // creation time, then date at 16
constexpr uint32_t DIR_CrtDate = 16;
constexpr uint32_t DIR_LstAccDate = 18;
constexpr uint32_t DIR_FstClusHI = 20;
constexpr uint32_t DIR_ModTime = 22;   // modification time, then date at 24
constexpr uint32_t DIR_ModDate = 24;
constexpr uint32_t DIR_FstClusLO = 26;
constexpr uint32_t DIR_FileSize = 28;
constexpr uint32_t LDIR_Ord = 0;
constexpr uint32_t LDIR_Chksum = 13;
constexpr uint32_t LDIR_FstClusLO = 26;

constexpr uint8_t DDEM = 0xE5;        // deleted entry
constexpr uint8_t RDDEM = 0x05;       // a stored first byte that stands for 0xE5
constexpr uint8_t LLEF = 0x40;        // last long-name fragment
constexpr uint32_t MAX_DIR = 0x200000;  // directory size limit in bytes

constexpr uint32_t MAX_FAT12 = 4085;
constexpr uint32_t MAX_FAT16 = 65525;
constexpr uint32_t MAX_FAT32 = 0x0FFFFFF5;

// Name status byte (DIR::fn[11]).
constexpr uint8_t NS_LOSS = 0x01;
constexpr uint8_t NS_LFN = 0x02;
constexpr uint8_t NS_LAST = 0x04;
constexpr uint8_t NS_BODY = 0x08;
constexpr uint8_t NS_EXT = 0x10;
constexpr uint8_t NS_DOT = 0x20;
constexpr uint8_t NS_NOLFN = 0x40;
constexpr uint8_t NS_NONAME = 0x80;

// FIL::flag bits besides the access bits.
constexpr uint8_t FA_SEEKEND = 0x20;
constexpr uint8_t FA_MODIFIED = 0x40;
constexpr uint8_t FA_DIRTY = 0x80;

// Drive prefix: the drive number, 0 without a prefix, -1 for a bad prefix; *path is advanced
// past the prefix.
int get_ldnumber(const char** path);

// Volume.
FRESULT mount_volume(const char** path, FATFS** rfs, uint8_t mode);
int check_fs(FATFS* fs, uint32_t sect);
FRESULT validate(FATOBJ* obj, FATFS** rfs);
FRESULT move_window(FATFS* fs, uint32_t sect);
FRESULT sync_window(FATFS* fs);
FRESULT sync_fs(FATFS* fs);
uint32_t clst2sect(const FATFS* fs, uint32_t clst);
FATFS* registered_volume(int drive);
// Writes zeros over a run of sectors; whole device blocks inside the run are released instead.
FRESULT zero_sectors(FATFS* fs, uint32_t sect, uint32_t count);

// FAT and cluster chains.
uint32_t get_fat(FATOBJ* obj, uint32_t clst);
FRESULT put_fat(FATFS* fs, uint32_t clst, uint32_t val);
uint32_t create_chain(FATOBJ* obj, uint32_t clst);
FRESULT remove_chain(FATOBJ* obj, uint32_t clst, uint32_t pclst);
// Frees every allocated cluster `reached` (indexed by cluster) does not mark; bad clusters stay.
FRESULT free_unreached(FATFS* fs, const std::vector<bool>& reached);
uint32_t ld_clust(const FATFS* fs, const uint8_t* dir);
void st_clust(const FATFS* fs, uint8_t* dir, uint32_t cl);

// Open-object table.
FRESULT chk_lock(const DIR* dp, int acc);
bool enq_lock();
uint32_t inc_lock(const DIR* dp, int acc);
FRESULT dec_lock(uint32_t i);
void clear_lock(const FATFS* fs);

// Entries by path.
// Walks to the entry a path names; the root itself is no entry.
FRESULT find_entry(DIR* dj, FATFS* fs, const char* path);
// A directory may go only when it holds nothing but its dot entries and is not open.
FRESULT check_removable_dir(FATFS* fs, uint32_t dclst);
// Frees the chain from `clst` of an entry whose removal the disk already holds (0: none). Written
// lazily: until it is, a process that dies leaves the clusters lost, never an entry on free
// clusters that the next allocation would share.
FRESULT free_removed_chain(FATFS* fs, uint32_t clst);

// Directories.
FRESULT dir_sdi(DIR* dp, uint32_t ofs);
FRESULT dir_next(DIR* dp, int stretch);
FRESULT dir_alloc(DIR* dp, uint32_t n_ent);
FRESULT dir_clear(FATFS* fs, uint32_t clst);
FRESULT dir_find(DIR* dp);
FRESULT dir_read(DIR* dp, int vol);
// Makes room for the entry set of the name dp->fn and the long-name buffer hold, growing the
// directory if it must, and writes no entry.
FRESULT dir_make_room(const DIR* dp);
FRESULT dir_register(DIR* dp);
FRESULT dir_remove(DIR* dp);
void get_fileinfo(DIR* dp, FILINFO* fno);
void put_lfn(const uint16_t* lfn, uint8_t* dir, uint8_t ord, uint8_t sum);
uint8_t sum_sfn(const uint8_t* dir);
// Copies a long-name fragment's units into the buffer, which holds at most 255 units and the
// terminator; false when the fragment is malformed or the name does not fit.
bool pick_lfn(uint16_t* lfnbuf, const uint8_t* dir);

// Follows one long-name entry set, fragment by fragment: the last fragment comes first on disk and
// starts the set; each one must carry the next lower ordinal and the set's checksum.
class EntrySet {
 public:
  void reset() { ord_ = kNoMatch; }
  // Takes the long-name entry dp is on; `units_ok` tells whether its units matched or fitted.
  // The set's last fragment, which starts it, sets dp->blk_ofs.
  void fragment(DIR* dp, bool units_ok);
  // A short-name entry ends the set well when every fragment came and the checksum is its own.
  bool completes(const uint8_t* sfn) const;

 private:
  static constexpr uint8_t kNoMatch = 0xFF;
  uint8_t ord_ = kNoMatch;
  uint8_t sum_ = kNoMatch;
};

// Volume creation: the layout f_mkfs chose.
struct Layout {
  uint8_t fsty;     // FS_FAT12/16/32
  uint32_t pau;     // sectors per cluster
  uint32_t sz_rsv;  // reserved sectors
  uint32_t sz_fat;  // sectors per FAT
  uint32_t sz_dir;  // root directory sectors (FAT12/16)
  uint32_t n_clst;  // clusters
  uint32_t b_fat;   // first FAT sector
  uint32_t b_data;  // first data sector
};
// Chooses type and geometry for a volume of sz_vol sectors starting at b_vol. sz_au is the
// cluster size in sectors, 0 for automatic.
FRESULT plan_layout(uint32_t b_vol, uint32_t sz_vol, uint32_t ss, uint8_t fmt, uint8_t n_fat, uint32_t n_root,
                    uint32_t sz_au, uint32_t align, Layout* out);

// Names and paths.
FRESULT create_name(DIR* dp, const char** path);
FRESULT follow_path(DIR* dp, const char* path);
void gen_numname(uint8_t* dst, const uint8_t* src, const uint16_t* lfn, uint32_t seq);

// The long-name buffer of one engine call: taken from the heap, hung on the volume for the
// call's duration and released when the call returns.
class LfnBuffer {
 public:
  explicit LfnBuffer(FATFS* fs);
  ~LfnBuffer();
  LfnBuffer(const LfnBuffer&) = delete;
  LfnBuffer& operator=(const LfnBuffer&) = delete;
  bool ok() const { return buf_ != nullptr; }

 private:
  FATFS* fs_;
  uint16_t* buf_;
};

// Runs the body of a path-taking call: mounts the path's drive with the access of mode and holds
// a long-name buffer while body(fs) runs. *path is left past the drive prefix.
template <typename Body>
FRESULT with_volume(const char** path, uint8_t mode, Body body) {
  FATFS* fs;
  FRESULT res = mount_volume(path, &fs, mode);
  if (res != FR_OK) return res;
  LfnBuffer lfn(fs);
  if (!lfn.ok()) return FR_NOT_ENOUGH_CORE;
  return body(fs);
}

}  // namespace kx::fat
