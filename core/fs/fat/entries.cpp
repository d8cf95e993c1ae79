// Directory listings and operations on entries by path: information, removal, renaming, new
// folders, attributes and stamps.
#include <cstring>

#include "fs/fat/dir_index.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "fs/fat/walked_folders.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

// Walks to the entry a path names; the root itself is no entry.
FRESULT find_entry(DIR* dj, FATFS* fs, const char* path) {
  *dj = DIR{};
  dj->obj.fs = fs;
  const FRESULT res = follow_path(dj, path);
  if (res != FR_OK) return res;
  return (dj->fn[11] & NS_NONAME) ? FR_INVALID_NAME : FR_OK;
}

// Changes the entry a path names and flushes the change.
template <typename Edit>
FRESULT edit_entry(const char* path, Edit edit) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) {
    DIR dj;
    const FRESULT res = find_entry(&dj, fs, path);
    if (res != FR_OK) return res;
    edit(dj.dir);
    fs->wflag = 1;
    return sync_fs(fs);
  });
}

// A directory may go only when it holds nothing but its dot entries and is not open.
FRESULT check_removable_dir(FATFS* fs, uint32_t dclst) {
  DIR sdj{};
  sdj.obj.fs = fs;
  sdj.obj.sclust = dclst;
  FRESULT res = dir_sdi(&sdj, 0);
  if (res != FR_OK) return res;
  // An open directory object holds the key of its own first cluster and offset 0.
  if ((res = chk_lock(&sdj, 2)) != FR_OK) return res;
  res = dir_read(&sdj, 0);
  if (res == FR_OK) return FR_DENIED;
  return res == FR_NO_FILE ? FR_OK : res;
}

// Deeper than any path can reach: a longer chain of '..' entries is a loop on a damaged volume.
constexpr uint32_t kMaxDepth = 65536;

bool is_root_cluster(const FATFS* fs, uint32_t clst) {
  return clst == 0 || (fs->fs_type == FS_FAT32 && clst == fs->dirbase);
}

// Refuses to move directory `moved` into the directory `parent` when that is the moved one itself
// or lies below it: the moved tree would be cut off from the volume.
FRESULT check_not_inside(FATFS* fs, uint32_t moved, uint32_t parent) {
  uint32_t clst = parent;
  for (uint32_t steps = 0; !is_root_cluster(fs, clst); ++steps) {
    if (clst == moved) return FR_INVALID_NAME;
    if (steps >= kMaxDepth) return FR_INT_ERR;
    const uint32_t sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    if (FRESULT res = move_window(fs, sect); res != FR_OK) return res;
    const uint8_t* dotdot = fs->win + SZDIRE;
    if (dotdot[0] != '.' || dotdot[1] != '.') return FR_INT_ERR;
    clst = ld_clust(fs, dotdot);
  }
  return FR_OK;
}

// Points the '..' entry of a moved directory at its new parent (0 for the root).
FRESULT repoint_dotdot(FATFS* fs, uint32_t dclst, uint32_t parent) {
  const uint32_t sect = clst2sect(fs, dclst);
  if (sect == 0) return FR_INT_ERR;
  if (FRESULT res = move_window(fs, sect); res != FR_OK) return res;
  uint8_t* dotdot = fs->win + SZDIRE;
  if (dotdot[1] == '.') {
    st_clust(fs, dotdot, parent);
    fs->wflag = 1;
  }
  return FR_OK;
}

// The device block a sector lies in: the device writes each block to the disk in one piece.
uint32_t device_block(FATFS* fs, uint32_t sect) {
  uint32_t sectors = 1;
  if (disk_ioctl(fs->pdrv, GET_BLOCK_SIZE, &sectors) != RES_OK || sectors == 0) sectors = 1;
  return sect / sectors;
}

// Whether the entry sets of `a` and `b` lie in one device block. Moves the window.
FRESULT in_one_block(FATFS* fs, const DIR* a, const DIR* b, bool* one) {
  *one = true;
  uint32_t block = 0xFFFFFFFF;
  for (const DIR* set : {a, b}) {
    DIR walk = *set;
    FRESULT res = dir_sdi(&walk, set->blk_ofs == 0xFFFFFFFF ? set->dptr : set->blk_ofs);
    while (res == FR_OK) {
      const uint32_t here = device_block(fs, walk.sect);
      if (block != 0xFFFFFFFF && here != block) {
        *one = false;
        return FR_OK;
      }
      block = here;
      if (walk.dptr >= set->dptr) break;
      res = dir_next(&walk, 0);
    }
    if (res != FR_OK) return res;
  }
  return FR_OK;
}

FRESULT rename_entry(FATFS* fs, const char* path_old, const char* path_new) {
  DIR djo;
  FRESULT res = find_entry(&djo, fs, path_old);
  if (res == FR_OK) res = chk_lock(&djo, 2);
  if (res != FR_OK) return res;

  uint8_t old[SZDIRE];
  std::memcpy(old, djo.dir, SZDIRE);
  DIR djn = djo;
  res = follow_path(&djn, path_new);
  if (res == FR_OK && (djn.fn[11] & NS_NONAME)) return FR_INVALID_NAME;
  if (res == FR_OK) {
    // The same entry found again is a change of case only.
    res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE : FR_EXIST;
  }
  if (res != FR_NO_FILE) return res;

  const bool is_dir = (old[DIR_Attr] & AM_DIR) != 0;
  const bool moves = djn.obj.sclust != djo.obj.sclust;
  if (is_dir && moves && (res = check_not_inside(fs, ld_clust(fs, old), djn.obj.sclust)) != FR_OK) {
    return res;
  }
  const DIR unregistered = djn;
  if ((res = dir_register(&djn)) != FR_OK) return res;
  bool one_block = true;
  if ((res = in_one_block(fs, &djo, &djn, &one_block)) != FR_OK) return res;
  FRESULT removal_written = FR_OK;
  if (!one_block) {
    // The two entries reach the disk in two writes. Were the new one first, a crash between them
    // would leave two entries on one chain, and removing either later would free the clusters
    // under the other. So the old entry goes first, and a crash between leaves the clusters lost
    // instead (fsck recovers them). The new entry is withdrawn and written again afterwards: the
    // slots just freed make room for it.
    if ((res = dir_remove(&djn)) != FR_OK || (res = dir_remove(&djo)) != FR_OK) return res;
    // A write-through that fails leaves the removal made in the cache, owed to the disk with what
    // follows: the new entry is made all the same, or the file would be under neither name.
    removal_written = sync_fs(fs);
    djn = unregistered;
    if ((res = dir_register(&djn)) != FR_OK) return res;
  }
  if ((res = move_window(fs, djn.sect)) != FR_OK) return res;
  uint8_t* dir = djn.dir;
  std::memcpy(dir + DIR_CrtTime10, old + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
  dir[DIR_Attr] = is_dir ? old[DIR_Attr] : static_cast<uint8_t>(old[DIR_Attr] | AM_ARC);
  fs->wflag = 1;
  if (is_dir && moves && (res = repoint_dotdot(fs, ld_clust(fs, dir), djn.obj.sclust)) != FR_OK) {
    return res;
  }
  if (one_block && (res = dir_remove(&djo)) != FR_OK) return res;
  res = sync_fs(fs);
  return removal_written != FR_OK ? removal_written : res;
}

FRESULT make_dir(FATFS* fs, const char* path) {
  DIR dj{};
  dj.obj.fs = fs;
  FRESULT res = follow_path(&dj, path);
  if (res == FR_OK) return FR_EXIST;
  if (res != FR_NO_FILE) return res;

  FATOBJ sobj{};
  sobj.fs = fs;
  const uint32_t dcl = create_chain(&sobj, 0);
  if (dcl == 0) return FR_DENIED;
  if (dcl == 1) return FR_INT_ERR;
  if (dcl == 0xFFFFFFFF) return FR_DISK_ERR;
  const uint32_t tm = get_fattime();

  dir_index_drop(fs, dcl);  // a folder removed before may have left one for this cluster
  res = dir_clear(fs, dcl);
  if (res == FR_OK) {
    // The window now holds the new cluster's first sector, zeroed: the dot entries go there.
    uint8_t* dir = fs->win;
    std::memset(dir + DIR_Name, ' ', 11);
    dir[DIR_Name] = '.';
    dir[DIR_Attr] = AM_DIR;
    store_le32(dir + DIR_ModTime, tm);
    st_clust(fs, dir, dcl);
    std::memcpy(dir + SZDIRE, dir, SZDIRE);
    dir[SZDIRE + 1] = '.';
    st_clust(fs, dir + SZDIRE, dj.obj.sclust);
    fs->wflag = 1;
    res = dir_register(&dj);
  }
  if (res != FR_OK) {
    remove_chain(&sobj, dcl, 0);
    return res;
  }
  uint8_t* dir = dj.dir;
  store_le32(dir + DIR_ModTime, tm);
  store_le32(dir + DIR_CrtTime, tm);
  st_clust(fs, dir, dcl);
  dir[DIR_Attr] = AM_DIR;
  fs->wflag = 1;
  return sync_fs(fs);
}

FRESULT unlink_entry(FATFS* fs, const char* path, uint8_t required, uint8_t refused, uint8_t* attr) {
  DIR dj;
  FRESULT res = find_entry(&dj, fs, path);
  if (res != FR_OK) return res;
  if (attr != nullptr) *attr = dj.obj.attr;
  if ((dj.obj.attr & required) != required || (dj.obj.attr & refused) != 0) return FR_DENIED;
  if ((res = chk_lock(&dj, 2)) != FR_OK) return res;
  if (dj.obj.attr & AM_RDO) return FR_DENIED;
  const uint32_t dclst = ld_clust(fs, dj.dir);
  if ((dj.obj.attr & AM_DIR) && (res = check_removable_dir(fs, dclst)) != FR_OK) return res;
  if ((res = dir_remove(&dj)) != FR_OK) return res;
  if (dj.obj.attr & AM_DIR) {
    dir_index_drop(fs, dclst);
    forget_walked_folders(fs);
  }
  if (dclst == 0) return sync_fs(fs);
  // The entry leaves the disk before its clusters are freed: a crash in between leaves lost
  // clusters, never an entry on free clusters that the next allocation would share. Freeing them
  // is written lazily for the same reason: until it is, a crash only leaves them lost.
  if ((res = sync_fs(fs)) != FR_OK) return res;
  fs->frees_only = 1;
  res = remove_chain(&dj.obj, dclst, 0);
  if (res == FR_OK) res = sync_fs(fs);
  fs->frees_only = 0;
  return res;
}

}  // namespace

FRESULT f_opendir(DIR* dp, const char* path) {
  if (dp == nullptr) return FR_INVALID_OBJECT;
  FRESULT res = with_volume(&path, 0, [&](FATFS* fs) {
    *dp = DIR{};
    dp->obj.fs = fs;
    FRESULT r = follow_path(dp, path);
    if (r != FR_OK) return r;
    if (!(dp->fn[11] & NS_NONAME)) {
      if (!(dp->obj.attr & AM_DIR)) return FR_NO_PATH;
      dp->obj.sclust = ld_clust(fs, dp->dir);
    }
    dp->obj.id = fs->id;
    if ((r = dir_sdi(dp, 0)) != FR_OK) return r;
    if (dp->obj.sclust != 0) {
      dp->obj.lockid = inc_lock(dp, 0);
      if (dp->obj.lockid == 0) return FR_TOO_MANY_OPEN_FILES;
    }
    return FR_OK;
  });
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  if (res != FR_OK) dp->obj.fs = nullptr;
  return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  FATFS* fs;
  FRESULT res = validate(&dp->obj, &fs);
  if (res == FR_OK && fno == nullptr) return dir_sdi(dp, 0);
  if (res == FR_OK) {
    LfnBuffer lfn(fs);
    if (!lfn.ok()) {
      res = FR_NOT_ENOUGH_CORE;
    } else {
      res = dir_read(dp, 0);
      if (res == FR_OK || res == FR_NO_FILE) {
        get_fileinfo(dp, fno);  // an empty name at the end of the directory
        res = dir_next(dp, 0);
        if (res == FR_NO_FILE) res = FR_OK;
      }
    }
  }
  if (res != FR_OK && fno != nullptr) fno->fname[0] = '\0';
  return res;
}

FRESULT f_closedir(DIR* dp) {
  FATFS* fs;
  FRESULT res = validate(&dp->obj, &fs);
  if (res != FR_OK) return res;
  if (dp->obj.lockid != 0 && (res = dec_lock(dp->obj.lockid)) != FR_OK) return res;
  dp->obj.fs = nullptr;
  return FR_OK;
}

FRESULT f_stat(const char* path, FILINFO* fno) {
  const FRESULT res = with_volume(&path, 0, [&](FATFS* fs) {
    DIR dj;
    const FRESULT r = find_entry(&dj, fs, path);
    if (r == FR_OK && fno != nullptr) get_fileinfo(&dj, fno);
    return r;
  });
  if (res != FR_OK && fno != nullptr) fno->fname[0] = '\0';
  return res;
}

FRESULT f_unlink(const char* path) {
  return f_unlink_kind(path, 0, 0, nullptr);
}

FRESULT f_unlink_kind(const char* path, uint8_t required, uint8_t refused, uint8_t* attr) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) { return unlink_entry(fs, path, required, refused, attr); });
}

FRESULT f_rename(const char* path_old, const char* path_new) {
  get_ldnumber(&path_new);  // a drive prefix on the new name is ignored
  return with_volume(&path_old, FA_WRITE, [&](FATFS* fs) {
    // Whatever moved, and however far the rename got, no remembered walk may lead to it.
    const FRESULT res = rename_entry(fs, path_old, path_new);
    forget_walked_folders(fs);
    return res;
  });
}

FRESULT f_mkdir(const char* path) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) { return make_dir(fs, path); });
}

FRESULT f_chmod(const char* path, uint8_t attr, uint8_t mask) {
  mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
  return edit_entry(path, [&](uint8_t* dir) {
    dir[DIR_Attr] = static_cast<uint8_t>((attr & mask) | (dir[DIR_Attr] & ~mask));
  });
}

FRESULT f_utime(const char* path, const FILINFO* fno) {
  return edit_entry(path, [&](uint8_t* dir) {
    if (fno->fdate != 0) {
      store_le16(dir + DIR_ModTime, fno->ftime);
      store_le16(dir + DIR_ModDate, fno->fdate);
    }
    if (fno->crdate != 0) {
      store_le16(dir + DIR_CrtTime, fno->crtime);
      store_le16(dir + DIR_CrtDate, fno->crdate);
      dir[DIR_CrtTime10] = 0;
    }
  });
}

}  // namespace kx::fat
