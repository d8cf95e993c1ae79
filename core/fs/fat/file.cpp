// Open files: opening, reading, writing, seeking, flushing, truncating and closing.
#include <algorithm>
#include <cstring>

#include "crypto/secure_memory.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

// An open file at its start, with nothing read or cached and no error.
void rewind_open_file(FIL* fp) {
  fp->err = 0;
  fp->fptr = 0;
  fp->clust = 0;
  fp->sect = 0;
  fp->buf_new = false;
  fp->clusters.clear();
}

constexpr uint8_t kCreateModes = FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW;

// Sticky failure: once a transfer has failed inside the engine, the file only closes.
FRESULT abort_with(FIL* fp, FRESULT res) {
  fp->err = static_cast<uint8_t>(res);
  return res;
}

// Writes the private buffer back when it holds unwritten data. The bytes of its sector that the
// file's writes did not change are stored bytes, which the device keeps until the sector is whole
// on disk, unless the sector lay past the end of the file.
FRESULT flush_buffer(FIL* fp) {
  if (!(fp->flag & FA_DIRTY)) return FR_OK;
  const uint8_t pdrv = fp->obj.fs->pdrv;
  const DRESULT written =
      fp->buf_new ? disk_write(pdrv, fp->buf, fp->sect, 1) : disk_rewrite(pdrv, fp->buf, fp->sect, 1);
  if (written != RES_OK) return FR_DISK_ERR;
  fp->flag &= static_cast<uint8_t>(~FA_DIRTY);
  fp->buf_new = false;
  return FR_OK;
}

// Makes the private buffer hold sector sect, writing a dirty one back first. A failed write-back
// leaves the file only to close; a sector that cannot be read fails the caller's transfer alone:
// the buffer, clean, still holds its sector, and the caller puts the position back.
FRESULT load_buffer(FIL* fp, uint32_t sect) {
  if (fp->sect == sect) return FR_OK;
  if (flush_buffer(fp) != FR_OK) return abort_with(fp, FR_DISK_ERR);
  if (disk_read(fp->obj.fs->pdrv, fp->buf, sect, 1) != RES_OK) return FR_DISK_ERR;
  fp->sect = sect;
  fp->buf_new = false;
  return FR_OK;
}

// Checks the object and its sticky error before a transfer.
FRESULT check_transfer(FIL* fp, FATFS** fs) {
  FRESULT res = validate(&fp->obj, fs);
  if (res == FR_OK) res = static_cast<FRESULT>(fp->err);
  return res;
}

// Notes that the cluster at index i of the chain is clst, when it extends the known part.
void note_cluster(FIL* fp, uint32_t i, uint32_t clst) {
  if (i == fp->clusters.size()) fp->clusters.push_back(clst);
}

uint32_t cluster_bytes(const FATFS* fs) { return uint32_t{fs->csize} * fs->ssize; }

// Sector csect of the current cluster; 0 when the cluster is bad.
uint32_t cluster_sector(const FIL* fp, uint32_t csect) {
  const uint32_t sect = clst2sect(fp->obj.fs, fp->clust);
  return sect == 0 ? 0 : sect + csect;
}

// The body of f_write. A null source writes zeros: that is how a seek past the end fills the gap
// it opens, so a file never shows what its clusters held before.
FRESULT write_data(FIL* fp, const uint8_t* src, uint32_t btw, uint32_t* bw) {
  *bw = 0;
  FATFS* fs;
  FRESULT res = check_transfer(fp, &fs);
  if (res != FR_OK) return res;
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  if (fp->fptr + btw < fp->fptr) btw = 0xFFFFFFFF - fp->fptr;  // files stay below 4 GiB

  const uint32_t ss = fs->ssize;
  while (btw > 0) {
    uint32_t wcnt = 0;
    if (fp->fptr % ss == 0) {
      const uint32_t csect = (fp->fptr / ss) & (fs->csize - 1u);
      if (csect == 0) {  // cluster boundary
        uint32_t clst;
        if (fp->fptr == 0) {
          clst = fp->obj.sclust;
          if (clst == 0) clst = create_chain(&fp->obj, 0);
        } else {
          clst = create_chain(&fp->obj, fp->clust);
        }
        if (clst == 0) break;  // volume full: a short write
        if (clst == 1) return abort_with(fp, FR_INT_ERR);
        if (clst == 0xFFFFFFFF) return abort_with(fp, FR_DISK_ERR);
        fp->clust = clst;
        if (fp->obj.sclust == 0) fp->obj.sclust = clst;
        note_cluster(fp, fp->fptr / cluster_bytes(fs), clst);
      }
      if (flush_buffer(fp) != FR_OK) return abort_with(fp, FR_DISK_ERR);
      const uint32_t sect = cluster_sector(fp, csect);
      if (sect == 0) return abort_with(fp, FR_INT_ERR);
      const uint32_t cc = std::min(btw / ss, fs->csize - csect);
      if (cc > 0) {  // whole sectors go straight to the device, up to the cluster's end
        const bool done = src != nullptr ? disk_write(fs->pdrv, src, sect, cc) == RES_OK
                                         : zero_sectors(fs, sect, cc) == FR_OK;
        if (!done) return abort_with(fp, FR_DISK_ERR);
        if (fp->sect - sect < cc) {  // the buffered sector was among them
          if (src != nullptr) {
            std::memcpy(fp->buf, src + (fp->sect - sect) * ss, ss);
          } else {
            std::memset(fp->buf, 0, ss);
          }
        }
        wcnt = ss * cc;
      } else if (fp->sect != sect) {
        if (fp->fptr < fp->obj.objsize) {
          if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) return abort_with(fp, FR_DISK_ERR);
        } else {
          // A sector past the end holds no file data; what lies there stays out of the file.
          std::memset(fp->buf, 0, ss);
        }
        fp->sect = sect;
        fp->buf_new = fp->fptr >= fp->obj.objsize;
      }
    }
    if (wcnt == 0) {  // a partial sector through the private buffer
      const uint32_t in_sector = fp->fptr % ss;
      wcnt = std::min(ss - in_sector, btw);
      if (src != nullptr) {
        std::memcpy(fp->buf + in_sector, src, wcnt);
      } else {
        std::memset(fp->buf + in_sector, 0, wcnt);
      }
      fp->flag |= FA_DIRTY;
    }
    fp->fptr += wcnt;
    if (src != nullptr) src += wcnt;
    btw -= wcnt;
    *bw += wcnt;
    fp->obj.objsize = std::max(fp->obj.objsize, fp->fptr);
  }
  fp->flag |= FA_MODIFIED;
  return FR_OK;
}

// Moves fptr to ofs, which lies within the file, following the chain from the nearest known
// cluster. Mid-sector, the private buffer ends up holding fptr's sector.
FRESULT seek_within(FIL* fp, uint32_t ofs) {
  FATFS* fs = fp->obj.fs;
  const uint32_t ss = fs->ssize;
  const uint32_t ifptr = fp->fptr, iclust = fp->clust;
  // A block that cannot be read costs this seek alone: the file stays where it was.
  auto unread = [&] {
    fp->fptr = ifptr;
    fp->clust = iclust;
    return FR_DISK_ERR;
  };
  fp->fptr = 0;
  uint32_t nsect = 0;
  if (ofs > 0) {
    const uint32_t bcs = cluster_bytes(fs);
    // Start from the nearest cluster before the target that is known: the current one, or one
    // noted while the chain was followed before.
    if (fp->obj.sclust == 0) return abort_with(fp, FR_INT_ERR);  // data without a cluster
    note_cluster(fp, 0, fp->obj.sclust);
    const uint32_t target = (ofs - 1) / bcs;
    uint32_t from = std::min<uint32_t>(target, static_cast<uint32_t>(fp->clusters.size()) - 1);
    uint32_t clst = fp->clusters[from];
    if (ifptr > 0) {
      const uint32_t current = (ifptr - 1) / bcs;
      if (current <= target && current >= from) {
        from = current;
        clst = fp->clust;
      }
    }
    fp->fptr = from * bcs;
    ofs -= fp->fptr;
    fp->clust = clst;
    // Within the file the chain exists already: it is followed, never grown.
    while (ofs > bcs) {
      ofs -= bcs;
      fp->fptr += bcs;
      clst = get_fat(&fp->obj, clst);
      if (clst == 0xFFFFFFFF) return unread();
      if (clst <= 1 || clst >= fs->n_fatent) return abort_with(fp, FR_INT_ERR);
      fp->clust = clst;
      note_cluster(fp, fp->fptr / bcs, clst);
    }
    fp->fptr += ofs;
    if (ofs % ss != 0) {
      nsect = clst2sect(fs, clst);
      if (nsect == 0) return abort_with(fp, FR_INT_ERR);
      nsect += ofs / ss;
    }
  }
  if (fp->fptr % ss != 0 && load_buffer(fp, nsect) != FR_OK) return fp->err != 0 ? FR_DISK_ERR : unread();
  return FR_OK;
}

// A file created or overwritten: no data, and created and modified now. The first flush stamps
// the modification again; until then a reader must not see a file from before 1980.
FRESULT reset_entry(DIR* dj) {
  FATFS* fs = dj->obj.fs;
  uint8_t* dir = dj->dir;
  const uint32_t now = get_fattime();
  store_le32(dir + DIR_CrtTime, now);
  store_le32(dir + DIR_ModTime, now);
  dir[DIR_CrtTime10] = 0;
  dir[DIR_Attr] = AM_ARC;
  const uint32_t cl = ld_clust(fs, dir);
  st_clust(fs, dir, 0);
  store_le32(dir + DIR_FileSize, 0);
  fs->wflag = 1;
  if (cl == 0) return FR_OK;
  const uint32_t entry_sect = fs->winsect;
  // The emptied entry reaches the disk before the old clusters are freed, as in unlinking.
  FRESULT res = sync_fs(fs);
  if (res == FR_OK) res = remove_chain(&dj->obj, cl, 0);
  if (res == FR_OK) res = move_window(fs, entry_sect);
  fs->last_clst = cl - 1;  // the next allocation reuses the freed clusters
  return res;
}

FRESULT open_entry(FIL* fp, FATFS* fs, const char* path, uint8_t mode) {
  DIR dj{};
  dj.obj.fs = fs;
  FRESULT res = follow_path(&dj, path);
  const int acc = (mode & ~FA_READ) != 0 ? 1 : 0;
  if (res == FR_OK) res = (dj.fn[11] & NS_NONAME) ? FR_INVALID_NAME : chk_lock(&dj, acc);
  if (mode & kCreateModes) {
    if (res == FR_NO_FILE) {
      res = enq_lock() ? dir_register(&dj) : FR_TOO_MANY_OPEN_FILES;
      mode |= FA_CREATE_ALWAYS;
    } else if (res == FR_OK) {
      if (mode & FA_CREATE_NEW) {
        res = FR_EXIST;
      } else if (dj.obj.attr & (AM_RDO | AM_DIR)) {
        res = FR_DENIED;
      }
    }
    if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) res = reset_entry(&dj);
  } else if (res == FR_OK) {
    if (dj.obj.attr & AM_DIR) {
      res = FR_NO_FILE;
    } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
      res = FR_DENIED;
    }
  }
  if (res != FR_OK) return res;

  if (mode & FA_CREATE_ALWAYS) mode |= FA_MODIFIED;
  fp->dir_sect = fs->winsect;
  fp->dir_ptr = dj.dir;
  fp->entryless = false;
  fp->obj.lockid = inc_lock(&dj, acc);
  if (fp->obj.lockid == 0) return FR_INT_ERR;
  fp->obj.fs = fs;
  fp->obj.id = fs->id;
  fp->obj.attr = dj.dir[DIR_Attr] & 0x3F;
  fp->obj.sclust = ld_clust(fs, dj.dir);
  fp->obj.objsize = load_le32(dj.dir + DIR_FileSize);
  fp->flag = mode;
  rewind_open_file(fp);
  std::memset(fp->buf, 0, sizeof fp->buf);
  if ((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
    res = seek_within(fp, fp->obj.objsize);
    if (res != FR_OK) dec_lock(fp->obj.lockid);
  }
  return res;
}

}  // namespace

FRESULT f_open(FIL* fp, const char* path, uint8_t mode) {
  if (fp == nullptr) return FR_INVALID_OBJECT;
  mode &= 0x3F;
  const FRESULT res = with_volume(&path, mode, [&](FATFS* fs) { return open_entry(fp, fs, path, mode); });
  if (res != FR_OK) fp->obj.fs = nullptr;
  return res;
}

FRESULT f_read(FIL* fp, void* buff, uint32_t btr, uint32_t* br) {
  *br = 0;
  FATFS* fs;
  FRESULT res = check_transfer(fp, &fs);
  if (res != FR_OK) return res;
  if (!(fp->flag & FA_READ)) return FR_DENIED;
  btr = std::min(btr, fp->obj.objsize - fp->fptr);

  const uint32_t ss = fs->ssize;
  auto* out = static_cast<uint8_t*>(buff);
  while (btr > 0) {
    uint32_t rcnt = 0;
    if (fp->fptr % ss == 0) {
      // A block that cannot be read fails this read where it begins (*br counts the bytes before
      // it) and leaves the file where it was, so reads elsewhere in the file still work.
      const uint32_t iclust = fp->clust;
      auto unread = [&] {
        fp->clust = iclust;
        return FR_DISK_ERR;
      };
      const uint32_t csect = (fp->fptr / ss) & (fs->csize - 1u);
      if (csect == 0) {  // cluster boundary
        const uint32_t clst = fp->fptr == 0 ? fp->obj.sclust : get_fat(&fp->obj, fp->clust);
        if (clst < 2) return abort_with(fp, FR_INT_ERR);
        if (clst == 0xFFFFFFFF) return unread();
        fp->clust = clst;
        note_cluster(fp, fp->fptr / cluster_bytes(fs), clst);
      }
      const uint32_t sect = cluster_sector(fp, csect);
      if (sect == 0) return abort_with(fp, FR_INT_ERR);
      const uint32_t cc = std::min(btr / ss, fs->csize - csect);
      if (cc > 0) {  // whole sectors straight into the caller's buffer
        if (disk_read(fs->pdrv, out, sect, cc) != RES_OK) return unread();
        if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {  // the buffer is newer
          std::memcpy(out + (fp->sect - sect) * ss, fp->buf, ss);
        }
        rcnt = ss * cc;
      } else if (load_buffer(fp, sect) != FR_OK) {
        return fp->err != 0 ? FR_DISK_ERR : unread();
      }
    }
    if (rcnt == 0) {
      const uint32_t in_sector = fp->fptr % ss;
      rcnt = std::min(ss - in_sector, btr);
      std::memcpy(out, fp->buf + in_sector, rcnt);
    }
    fp->fptr += rcnt;
    out += rcnt;
    btr -= rcnt;
    *br += rcnt;
  }
  return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, uint32_t btw, uint32_t* bw) {
  return write_data(fp, static_cast<const uint8_t*>(buff), btw, bw);
}

FRESULT f_lseek(FIL* fp, uint32_t ofs) {
  FATFS* fs;
  FRESULT res = check_transfer(fp, &fs);
  if (res != FR_OK) return res;
  const uint32_t size = fp->obj.objsize;
  if (ofs <= size) return seek_within(fp, ofs);
  if (!(fp->flag & FA_WRITE)) return seek_within(fp, size);
  // Past the end of a writable file: the gap becomes part of the file and reads as zeros.
  res = seek_within(fp, size);
  uint32_t written;
  if (res == FR_OK) res = write_data(fp, nullptr, ofs - size, &written);
  return res;
}

FRESULT f_sync(FIL* fp) {
  FATFS* fs;
  FRESULT res = validate(&fp->obj, &fs);
  if (res != FR_OK || !(fp->flag & FA_MODIFIED)) return res;
  if (flush_buffer(fp) != FR_OK) return FR_DISK_ERR;
  if (fp->entryless) {
    res = sync_fs(fs);
    if (res == FR_OK) fp->flag &= static_cast<uint8_t>(~FA_MODIFIED);
    return res;
  }
  const uint32_t tm = get_fattime();
  if ((res = move_window(fs, fp->dir_sect)) != FR_OK) return res;
  uint8_t* dir = fp->dir_ptr;
  dir[DIR_Attr] |= AM_ARC;
  st_clust(fs, dir, fp->obj.sclust);
  store_le32(dir + DIR_FileSize, fp->obj.objsize);
  store_le32(dir + DIR_ModTime, tm);
  store_le16(dir + DIR_LstAccDate, 0);
  fs->wflag = 1;
  res = sync_fs(fs);
  // Until a flush succeeds the file stays modified, so the next sync or close flushes it again
  // instead of reporting success for data that never reached the disk.
  if (res == FR_OK) fp->flag &= static_cast<uint8_t>(~FA_MODIFIED);
  return res;
}

bool f_modified(const FIL* fp) { return (fp->flag & FA_MODIFIED) != 0; }

FRESULT f_close(FIL* fp) {
  FRESULT res = f_sync(fp);
  if (res != FR_OK) return res;
  FATFS* fs;
  if ((res = validate(&fp->obj, &fs)) != FR_OK) return res;
  if (fp->entryless) {
    // No entry reaches the chain: it goes with the last close, or with the repair after a kill.
    if (fp->obj.sclust != 0) res = free_removed_chain(fs, fp->obj.sclust);
    if (res != FR_OK) return res;
    fp->obj.sclust = 0;
  } else if ((res = dec_lock(fp->obj.lockid)) != FR_OK) {
    return res;
  }
  secure_zero(fp->buf, sizeof fp->buf);
  std::vector<uint32_t>().swap(fp->clusters);
  fp->obj.fs = nullptr;
  return FR_OK;
}

FRESULT f_reopen_entryless(FIL* fp, const char* path, uint8_t mode) {
  if (fp == nullptr) return FR_INVALID_OBJECT;
  return with_volume(&path, mode & (FA_READ | FA_WRITE), [&](FATFS* fs) {
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->obj.lockid = 0;
    fp->entryless = true;
    fp->dir_sect = 0;
    fp->dir_ptr = nullptr;
    fp->flag = mode & (FA_READ | FA_WRITE);
    rewind_open_file(fp);
    return FR_OK;
  });
}

FRESULT f_truncate(FIL* fp) {
  FATFS* fs;
  FRESULT res = check_transfer(fp, &fs);
  if (res != FR_OK) return res;
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  if (fp->fptr >= fp->obj.objsize) return FR_OK;

  // The buffer is written back before the cut, so nothing reaches a cluster after it is freed.
  if (flush_buffer(fp) != FR_OK) return abort_with(fp, FR_DISK_ERR);
  // The first cluster past the new end, and the one the chain then ends at (0: none).
  uint32_t first = 0, last = 0;
  if (fp->fptr == 0) {
    first = fp->obj.sclust;
    fp->obj.sclust = 0;
  } else {
    const uint32_t ncl = get_fat(&fp->obj, fp->clust);
    if (ncl == 0xFFFFFFFF) return abort_with(fp, FR_DISK_ERR);
    if (ncl == 1) return abort_with(fp, FR_INT_ERR);
    if (ncl < fs->n_fatent) {
      first = ncl;
      last = fp->clust;
    }
  }
  fp->obj.objsize = fp->fptr;
  fp->flag |= FA_MODIFIED;
  fp->clusters.clear();
  // On a sector boundary the buffer is not needed, and may hold a sector that is about to be freed.
  if (fp->fptr % fs->ssize == 0) fp->sect = 0;
  if (first == 0) return FR_OK;
  // The entry takes the new size on disk before the clusters past it are freed: a crash in
  // between leaves clusters past the end of the file, never a file longer than its chain.
  res = f_sync(fp);
  if (res == FR_OK) res = remove_chain(&fp->obj, first, last);
  fp->flag |= FA_MODIFIED;  // the freed chain reaches the disk with the next sync
  return res == FR_OK ? FR_OK : abort_with(fp, res);
}

}  // namespace kx::fat
