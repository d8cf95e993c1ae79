// Directory listings and operations on entries by path: information, removal, new folders,
// attributes and stamps.
#include <cstring>

#include "fs/fat/dir_index.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "fs/fat/walked_folders.h"
#include "util/coding.h"

namespace kx::fat {

FRESULT find_entry(DIR* dj, FATFS* fs, const char* path) {
  *dj = DIR{};
  dj->obj.fs = fs;
  const FRESULT res = follow_path(dj, path);
  if (res != FR_OK) return res;
  // The path can resolve without naming an entry (NS_NONAME, as for the root), so callers that
  // need an entry in the window get FR_INVALID_NAME instead of a pointer to nothing.
  return (dj->fn[11] & NS_NONAME) ? FR_INVALID_NAME : FR_OK;
}

// Succeeds only when the folder's first read finds nothing (FR_NO_FILE). Any entry found gives
// FR_DENIED, and a folder held open is refused by chk_lock before it is read.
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

// A first cluster of 0 means the entry had no chain, as with an empty file. frees_only stays set
// through remove_chain and the sync so that both treat the changes as frees alone, and it is
// cleared whatever the result.
FRESULT free_removed_chain(FATFS* fs, uint32_t clst) {
  if (clst == 0) return FR_OK;
  FATOBJ obj{};
  obj.fs = fs;
  fs->frees_only = 1;
  FRESULT res = remove_chain(&obj, clst, 0);
  if (res == FR_OK) res = sync_fs(fs);
  fs->frees_only = 0;
  return res;
}

namespace {

// Changes the entry a path names and flushes the change.
template <typename Edit>
FRESULT edit_entry(const char* path, Edit edit) {
  // edit gets the entry's 32 bytes inside the window. Setting wflag marks the window dirty so
  // sync_fs writes it.
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) {
    DIR dj;
    const FRESULT res = find_entry(&dj, fs, path);
    if (res != FR_OK) return res;
    edit(dj.dir);
    fs->wflag = 1;
    return sync_fs(fs);
  });
}

FRESULT make_dir(FATFS* fs, const char* path) {
  DIR dj{};
  dj.obj.fs = fs;
  // Only FR_NO_FILE on the last segment lets a folder be made. FR_OK means the name is taken, and
  // any other failure passes through.
  FRESULT res = follow_path(&dj, path);
  if (res == FR_OK) return FR_EXIST;
  if (res != FR_NO_FILE) return res;

  FATOBJ sobj{};
  sobj.fs = fs;
  const uint32_t dcl = create_chain(&sobj, 0);
  // create_chain reports 0 for no free cluster, 1 for a broken FAT and 0xFFFFFFFF for a port
  // failure.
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
    // The '.' entry is copied to the second slot and turned into '..' by its second name byte. It
    // points at the parent's first cluster, which follow_path left in dj.obj.sclust.
    std::memcpy(dir + SZDIRE, dir, SZDIRE);
    dir[SZDIRE + 1] = '.';
    st_clust(fs, dir + SZDIRE, dj.obj.sclust);
    fs->wflag = 1;
    // Registering the name in the parent moves the window off the new cluster. Afterwards dj.dir
    // points at the parent's new entry, which is filled in below with the same stamp for both
    // times.
    res = dir_register(&dj);
  }
  if (res != FR_OK) {
    // Written through as a removal's frees are: a free left in the window would be lost with it,
    // and the cluster with it.
    static_cast<void>(free_removed_chain(fs, dcl));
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

// Removes the entry at `path`; with `free_chain`, its clusters too.
FRESULT unlink_entry(FATFS* fs, const char* path, uint8_t required, uint8_t refused, uint8_t* attr,
                     bool free_chain = true) {
  DIR dj;
  FRESULT res = find_entry(&dj, fs, path);
  if (res != FR_OK) return res;
  // The attribute byte is reported before the kind check, so a caller sees what it found even when
  // refused.
  if (attr != nullptr) *attr = dj.obj.attr;
  if ((dj.obj.attr & required) != required || (dj.obj.attr & refused) != 0) return FR_DENIED;
  if ((res = chk_lock(&dj, 2)) != FR_OK) return res;
  // A read-only file may still lose its entry when its chain is kept for f_reopen_entryless.
  if ((dj.obj.attr & AM_RDO) && free_chain) return FR_DENIED;
  const uint32_t dclst = ld_clust(fs, dj.dir);
  if ((dj.obj.attr & AM_DIR) && (res = check_removable_dir(fs, dclst)) != FR_OK) return res;
  if ((res = dir_remove(&dj)) != FR_OK) return res;
  // The folder's cluster may be reused by a later folder, so its index and any remembered walks
  // through it are dropped.
  if (dj.obj.attr & AM_DIR) {
    dir_index_drop(fs, dclst);
    forget_walked_folders(fs);
  }
  // The removal reaches the disk before the clusters are freed.
  if ((res = sync_fs(fs)) != FR_OK || !free_chain) return res;
  return free_removed_chain(fs, dclst);
}

}  // namespace

FRESULT f_opendir(DIR* dp, const char* path) {
  if (dp == nullptr) return FR_INVALID_OBJECT;
  FRESULT res = with_volume(&path, 0, [&](FATFS* fs) {
    *dp = DIR{};
    dp->obj.fs = fs;
    FRESULT r = follow_path(dp, path);
    if (r != FR_OK) return r;
    // Without a named entry, sclust stays as follow_path set it. Otherwise the entry must be a
    // folder and its first cluster is loaded.
    if (!(dp->fn[11] & NS_NONAME)) {
      if (!(dp->obj.attr & AM_DIR)) return FR_NO_PATH;
      dp->obj.sclust = ld_clust(fs, dp->dir);
    }
    dp->obj.id = fs->id;
    if ((r = dir_sdi(dp, 0)) != FR_OK) return r;
    // Only a folder with a first cluster takes a slot in the open-object table. A walk from sclust
    // 0 is never counted, and f_closedir skips dec_lock for it.
    if (dp->obj.sclust != 0) {
      dp->obj.lockid = inc_lock(dp, 0);
      if (dp->obj.lockid == 0) return FR_TOO_MANY_OPEN_FILES;
    }
    return FR_OK;
  });
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  // Clearing fs on failure makes validate reject the object afterwards.
  if (res != FR_OK) dp->obj.fs = nullptr;
  return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  FATFS* fs;
  FRESULT res = validate(&dp->obj, &fs);
  // A null fno rewinds the walk to its first entry.
  if (res == FR_OK && fno == nullptr) return dir_sdi(dp, 0);
  if (res == FR_OK) {
    LfnBuffer lfn(fs);
    if (!lfn.ok()) {
      res = FR_NOT_ENOUGH_CORE;
    } else {
      res = dir_read(dp, 0);
      // At the end, dir_read gives FR_NO_FILE and get_fileinfo stores an empty name. A dir_next
      // that runs off the end is still a successful read of the last entry.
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

FRESULT f_unlink_leaving_chain(const char* path) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) { return unlink_entry(fs, path, 0, AM_DIR, nullptr, false); });
}

FRESULT f_mkdir(const char* path) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) { return make_dir(fs, path); });
}

FRESULT f_chmod(const char* path, uint8_t attr, uint8_t mask) {
  // Only these four bits can change, and bits outside the mask keep their value. With attr 0x01
  // and mask 0x03, RDO is set and HID cleared.
  mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
  return edit_entry(path, [&](uint8_t* dir) {
    dir[DIR_Attr] = static_cast<uint8_t>((attr & mask) | (dir[DIR_Attr] & ~mask));
  });
}

FRESULT f_utime(const char* path, const FILINFO* fno) {
  return edit_entry(path, [&](uint8_t* dir) {
    // A date of zero leaves that stamp as it was. A creation stamp that is set also zeroes its
    // hundredths byte.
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
