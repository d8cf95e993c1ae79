// The FAT engine: FAT12, FAT16 and FAT32 volumes on drives 0 to 7 of the port, behind a flat
// interface of calls over caller-owned volume, directory and file objects.
//
// The engine keeps process-wide tables (volumes, mount counter, open objects) and is not
// reentrant: every call, on every drive, must be serialised by the caller.
#pragma once

#include <cstdint>
#include <vector>

namespace kx::fat {

enum FRESULT : int {
  FR_OK = 0,
  FR_DISK_ERR = 1,             // a port call failed
  FR_INT_ERR = 2,              // inconsistent structure (bad cluster link, bad index)
  FR_NOT_READY = 3,            // drive not usable
  FR_NO_FILE = 4,              // last path segment not found
  FR_NO_PATH = 5,              // an intermediate segment not found or not a directory
  FR_INVALID_NAME = 6,         // name not acceptable
  FR_DENIED = 7,               // read-only object, directory not empty, no room, wrong access
  FR_EXIST = 8,                // name already in use
  FR_INVALID_OBJECT = 9,       // stale or null file or directory object
  FR_WRITE_PROTECTED = 10,     // drive is write-protected
  FR_INVALID_DRIVE = 11,       // bad drive prefix
  FR_NOT_ENABLED = 12,         // no volume object registered on the drive
  FR_NO_FILESYSTEM = 13,       // no valid FAT volume found
  FR_MKFS_ABORTED = 14,        // format impossible with these parameters
  FR_TIMEOUT = 15,             // never produced
  FR_LOCKED = 16,              // refused by the open-object table
  FR_NOT_ENOUGH_CORE = 17,     // heap exhausted
  FR_TOO_MANY_OPEN_FILES = 18, // open-object table full
  FR_INVALID_PARAMETER = 19,   // bad format parameter
};

constexpr int kDrives = 8;
constexpr uint32_t kMaxSectorSize = 4096;
constexpr int kOpenObjects = 128;
constexpr uint32_t kLfnUnits = 256;  // long-name buffer, terminator included

// Volume types (FATFS::fs_type).
constexpr uint8_t FS_FAT12 = 1;
constexpr uint8_t FS_FAT16 = 2;
constexpr uint8_t FS_FAT32 = 3;

// Open modes (only the low 6 bits are used).
constexpr uint8_t FA_READ = 0x01;
constexpr uint8_t FA_WRITE = 0x02;
constexpr uint8_t FA_OPEN_EXISTING = 0x00;
constexpr uint8_t FA_CREATE_NEW = 0x04;
constexpr uint8_t FA_CREATE_ALWAYS = 0x08;
constexpr uint8_t FA_OPEN_ALWAYS = 0x10;
constexpr uint8_t FA_OPEN_APPEND = 0x30;

// Attribute bits of a directory entry.
constexpr uint8_t AM_RDO = 0x01;
constexpr uint8_t AM_HID = 0x02;
constexpr uint8_t AM_SYS = 0x04;
constexpr uint8_t AM_VOL = 0x08;
constexpr uint8_t AM_LFN = 0x0F;
constexpr uint8_t AM_DIR = 0x10;
constexpr uint8_t AM_ARC = 0x20;

// Format flags (MKFS_PARM::fmt).
constexpr uint8_t FM_FAT = 0x01;
constexpr uint8_t FM_FAT32 = 0x02;
constexpr uint8_t FM_SFD = 0x08;
constexpr uint8_t FM_ANY = 0x07;

// The volume object; owned by the caller and registered on a drive with f_mount.
struct FATFS {
  uint8_t fs_type;     // 0 not mounted, else FS_FAT12/16/32
  uint8_t pdrv;        // drive number (port slot)
  uint8_t n_fats;      // FAT copies, 1 or 2
  uint8_t wflag;       // window dirty
  uint8_t fsi_flag;    // bit 7: no FSInfo on this volume; bit 0: hints changed since the last flush
  uint8_t frees_only;  // the window and FSInfo changes since the last sync only free space
  uint16_t id;         // mount id, new at each mount
  uint16_t n_rootdir;  // root directory entries (FAT12/16; 0 on FAT32)
  uint16_t csize;      // sectors per cluster
  uint16_t ssize;      // bytes per sector
  uint16_t* lfnbuf;    // long-name buffer of the call in progress
  uint32_t last_clst;  // allocation hint; 0xFFFFFFFF unknown
  uint32_t free_clst;  // free clusters; valid only when at most n_fatent - 2
  uint32_t n_fatent;   // clusters + 2
  uint32_t fsize;      // sectors per FAT copy
  uint32_t winsect;    // sector in the window; 0xFFFFFFFF none
  uint32_t volbase;    // boot sector
  uint32_t fatbase;    // first sector of the first FAT
  uint32_t dirbase;    // FAT12/16: first root sector; FAT32: root cluster
  uint32_t database;   // first sector of cluster 2
  alignas(8) uint8_t win[kMaxSectorSize];  // the window through which all metadata passes
};

// The identity every directory and file object starts with.
struct FATOBJ {
  FATFS* fs;
  uint16_t id;      // the volume's mount id when the object was opened
  uint8_t attr;
  uint32_t sclust;  // first cluster of the object's data; 0 none, or the root directory
  uint32_t objsize;
  uint32_t lockid;  // 1-based index in the open-object table, 0 none
};

// A directory walk.
struct DIR {
  FATOBJ obj;
  uint32_t dptr;     // byte offset of the current entry
  uint32_t clust;    // current cluster (0 in a FAT12/16 root)
  uint32_t sect;     // sector of the current entry; 0 when the walk has ended
  uint8_t* dir;      // the current 32-byte entry inside the window
  uint8_t fn[12];    // the 8.3 name in directory form and the name status byte
  uint32_t blk_ofs;  // offset of the entry set's first long-name entry; 0xFFFFFFFF none
};

// An open file.
struct FIL {
  FATOBJ obj;
  uint8_t flag;       // access bits, plus seek-to-end 0x20, modified 0x40, buffer dirty 0x80
  uint8_t err;        // sticky error
  uint32_t fptr;      // file pointer
  uint32_t clust;     // cluster holding the byte before fptr
  uint32_t sect;      // sector held in buf; 0 none
  // buf holds a sector that lay wholly past the end of the file, zero-filled and not written back
  // since: none of its bytes were stored, so its write-back keeps nothing of the sector.
  bool buf_new;
  uint32_t dir_sect;  // sector of the directory entry
  uint8_t* dir_ptr;   // the entry inside the window once dir_sect is loaded
  // The file lost its entry while open: nothing is written to a folder for it, and its last
  // close frees its chain.
  bool entryless = false;
  alignas(8) uint8_t buf[kMaxSectorSize];
  // The first clusters of the chain in order, as far as they were followed: a seek finds its
  // cluster here instead of walking the FAT from the start. In memory only; emptied when the
  // chain is cut.
  std::vector<uint32_t> clusters;
};

struct FILINFO {
  uint32_t fsize;
  uint16_t fdate, ftime;    // modification stamp
  uint16_t crdate, crtime;  // creation stamp
  uint8_t fattrib;
  char altname[13];  // short name with its dot, UTF-8, or empty
  char fname[766];   // long name, UTF-8; empty marks the end of a listing
  uint32_t dir_clust;  // where the entry lives, as in FILOC
  uint32_t dir_ofs;
};

// Where an entry lives. The directory's first cluster and the offset in it identify the entry
// whatever spelling of its path found it (case, short alias, trailing dots).
struct FILOC {
  uint32_t dir_clust;  // first cluster of the directory holding the entry; 0 the root
  uint32_t dir_ofs;    // byte offset of the entry's short-name entry in that directory
  uint8_t attr;        // attribute bits of the entry
  bool open;           // the entry is held in the open-object table
};

struct MKFS_PARM {
  uint8_t fmt;      // FM_* flags
  uint8_t n_fat;    // FAT copies, 1 or 2
  uint32_t align;   // data area alignment in sectors; 0 asks the drive
  uint32_t n_root;  // FAT12/16 root entries
  uint32_t au_size; // cluster bytes; 0 automatic
};

// Volumes.
FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt);
FRESULT f_getfree(const char* path, uint32_t* nclst, FATFS** fatfs);
FRESULT f_mkfs(const char* path, const MKFS_PARM* opt, void* work, uint32_t len);
FRESULT f_setlabel(const char* label);
FRESULT create_partition(uint8_t drv, const uint32_t sizes[4], uint8_t sys, uint8_t* buf);
// Mends what a process that died while writing leaves: cuts every file's cluster chain that goes
// on past the file's size at that size, freeing the clusters past it; deletes long-name fragments
// no short entry completes; points every folder's '..' at the folder that holds it. Folders and
// chains that cannot be read, and chains that cannot be cut, are passed by. The cuts are written
// through lazily, as the frees of a removal are.
FRESULT f_repair_unclean_close(const char* path);

// Files.
FRESULT f_open(FIL* fp, const char* path, uint8_t mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, uint32_t btr, uint32_t* br);
FRESULT f_write(FIL* fp, const void* buff, uint32_t btw, uint32_t* bw);
FRESULT f_lseek(FIL* fp, uint32_t ofs);
FRESULT f_sync(FIL* fp);
FRESULT f_truncate(FIL* fp);
// The file changed since its entry was last written: its next sync writes the entry.
bool f_modified(const FIL* fp);
// Opens again, on the volume of `path` (a drive prefix), a file closed after its entry was removed
// with its chain left: the object keeps the first cluster, size and attributes it closed with.
FRESULT f_reopen_entryless(FIL* fp, const char* path, uint8_t mode);

// Directories and entries.
FRESULT f_opendir(DIR* dp, const char* path);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_closedir(DIR* dp);
FRESULT f_stat(const char* path, FILINFO* fno);
// Like f_stat, but tells where the entry lives and whether it is open. The root is no entry.
FRESULT f_locate(const char* path, FILOC* loc);
FRESULT f_unlink(const char* path);
// f_unlink of an entry whose attribute byte holds every bit of `required` and none of `refused`,
// else FR_DENIED with nothing changed; *attr receives the attribute byte of an entry found. One
// walk of the path where a look first and then the removal took two.
FRESULT f_unlink_kind(const char* path, uint8_t required, uint8_t refused, uint8_t* attr);
// Removes the entry of a file that is not open, read-only or not, and leaves its chain allocated
// for an object that f_reopen_entryless opens again.
FRESULT f_unlink_leaving_chain(const char* path);
FRESULT f_rename(const char* path_old, const char* path_new);
// f_rename, and with `replace` an entry at path_new of the same kind (a file that is neither open
// nor read-only, or an empty folder) is replaced in the same change. With `keep_as`, the path of an
// empty file that is not open, a replaced file's data (clusters, size, attributes, stamps) goes to
// that file instead of being freed. Either way the change lands whole when the device can land its
// blocks together, so that a process that dies leaves the new name on the old data or on the new.
FRESULT f_rename_replacing(const char* path_old, const char* path_new, bool replace, const char* keep_as);
// f_rename_replacing with `replace`, leaving a replaced file's chain allocated for an object that
// f_reopen_entryless opens again.
FRESULT f_rename_leaving_chain(const char* path_old, const char* path_new);
FRESULT f_mkdir(const char* path);
FRESULT f_chmod(const char* path, uint8_t attr, uint8_t mask);
FRESULT f_utime(const char* path, const FILINFO* fno);

}  // namespace kx::fat
