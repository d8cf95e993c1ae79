// The FAT: reading and writing entries, making, stretching and freeing cluster chains, and the
// free-cluster count.
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

constexpr uint32_t kDiskErrorValue = 0xFFFFFFFF;

// Keeps a known free count current; the FSInfo sector takes it at the next flush.
void count_allocated(FATFS* fs) {
  if (fs->free_clst > fs->n_fatent - 2) return;  // unknown
  --fs->free_clst;
  fs->fsi_flag |= 1;
}

void count_freed(FATFS* fs) {
  if (fs->free_clst >= fs->n_fatent - 2) return;  // unknown, or already all free
  ++fs->free_clst;
  fs->fsi_flag |= 1;
}

// Reports a run of freed clusters as no longer holding data; the result is not needed.
void trim_clusters(FATFS* fs, uint32_t first, uint32_t last) {
  uint32_t range[2] = {clst2sect(fs, first), clst2sect(fs, last) + fs->csize - 1u};
  disk_ioctl(fs->pdrv, CTRL_TRIM, range);
}

// Frees clusters one at a time and trims them in runs of consecutive numbers; the run pending when
// a walk stops early is trimmed too.
class ClusterFreer {
 public:
  explicit ClusterFreer(FATFS* fs) : fs_(fs) {}
  ~ClusterFreer() {
    if (run_first_ != 0) trim_clusters(fs_, run_first_, run_last_);
  }
  ClusterFreer(const ClusterFreer&) = delete;
  ClusterFreer& operator=(const ClusterFreer&) = delete;

  FRESULT free(uint32_t clst) {
    const FRESULT res = put_fat(fs_, clst, 0);
    if (res != FR_OK) return res;
    count_freed(fs_);
    if (run_first_ != 0 && clst == run_last_ + 1) {
      run_last_ = clst;
    } else {
      if (run_first_ != 0) trim_clusters(fs_, run_first_, run_last_);
      run_first_ = run_last_ = clst;
    }
    return FR_OK;
  }

 private:
  FATFS* fs_;
  uint32_t run_first_ = 0, run_last_ = 0;
};

}  // namespace

uint32_t ld_clust(const FATFS* fs, const uint8_t* dir) {
  uint32_t cl = load_le16(dir + DIR_FstClusLO);
  if (fs->fs_type == FS_FAT32) cl |= uint32_t{load_le16(dir + DIR_FstClusHI)} << 16;
  return cl;
}

void st_clust(const FATFS* fs, uint8_t* dir, uint32_t cl) {
  store_le16(dir + DIR_FstClusLO, static_cast<uint16_t>(cl));
  if (fs->fs_type == FS_FAT32) store_le16(dir + DIR_FstClusHI, static_cast<uint16_t>(cl >> 16));
}

uint32_t get_fat(FATOBJ* obj, uint32_t clst) {
  FATFS* fs = obj->fs;
  if (clst < 2 || clst >= fs->n_fatent) return 1;
  const uint32_t ss = fs->ssize;
  switch (fs->fs_type) {
    case FS_FAT12: {
      // 12 bits at byte c + c / 2; the two bytes may lie in two sectors.
      uint32_t bc = clst + clst / 2;
      if (move_window(fs, fs->fatbase + bc / ss) != FR_OK) return kDiskErrorValue;
      uint32_t wc = fs->win[bc % ss];
      ++bc;
      if (move_window(fs, fs->fatbase + bc / ss) != FR_OK) return kDiskErrorValue;
      wc |= uint32_t{fs->win[bc % ss]} << 8;
      return (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
    }
    case FS_FAT16:
      if (move_window(fs, fs->fatbase + clst / (ss / 2)) != FR_OK) return kDiskErrorValue;
      return load_le16(fs->win + clst * 2 % ss);
    case FS_FAT32:
      if (move_window(fs, fs->fatbase + clst / (ss / 4)) != FR_OK) return kDiskErrorValue;
      return load_le32(fs->win + clst * 4 % ss) & 0x0FFFFFFF;
    default:
      return 1;
  }
}

FRESULT put_fat(FATFS* fs, uint32_t clst, uint32_t val) {
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  const uint32_t ss = fs->ssize;
  FRESULT res;
  switch (fs->fs_type) {
    case FS_FAT12: {
      uint32_t bc = clst + clst / 2;
      if ((res = move_window(fs, fs->fatbase + bc / ss)) != FR_OK) return res;
      uint8_t* p = fs->win + bc % ss;
      *p = (clst & 1) ? static_cast<uint8_t>((*p & 0x0F) | (val << 4)) : static_cast<uint8_t>(val);
      fs->wflag = 1;
      ++bc;
      if ((res = move_window(fs, fs->fatbase + bc / ss)) != FR_OK) return res;
      p = fs->win + bc % ss;
      *p = (clst & 1) ? static_cast<uint8_t>(val >> 4) : static_cast<uint8_t>((*p & 0xF0) | ((val >> 8) & 0x0F));
      fs->wflag = 1;
      return FR_OK;
    }
    case FS_FAT16:
      if ((res = move_window(fs, fs->fatbase + clst / (ss / 2))) != FR_OK) return res;
      store_le16(fs->win + clst * 2 % ss, static_cast<uint16_t>(val));
      fs->wflag = 1;
      return FR_OK;
    case FS_FAT32: {
      if ((res = move_window(fs, fs->fatbase + clst / (ss / 4))) != FR_OK) return res;
      uint8_t* p = fs->win + clst * 4 % ss;
      store_le32(p, (val & 0x0FFFFFFF) | (load_le32(p) & 0xF0000000));
      fs->wflag = 1;
      return FR_OK;
    }
    default:
      return FR_INT_ERR;
  }
}

uint32_t create_chain(FATOBJ* obj, uint32_t clst) {
  FATFS* fs = obj->fs;
  uint32_t scl;  // search hint
  if (clst == 0) {
    scl = fs->last_clst;
    if (scl == 0 || scl >= fs->n_fatent) scl = 1;
  } else {
    const uint32_t cs = get_fat(obj, clst);
    if (cs < 2) return 1;
    if (cs == kDiskErrorValue) return cs;
    if (cs < fs->n_fatent) return cs;  // the chain already goes on
    scl = clst;
  }
  if (fs->free_clst == 0) return 0;

  uint32_t ncl = 0;
  if (scl == clst) {
    // Stretching: the cluster right after keeps the chain contiguous.
    ncl = scl + 1;
    if (ncl >= fs->n_fatent) ncl = 2;
    const uint32_t cs = get_fat(obj, ncl);
    if (cs == 1 || cs == kDiskErrorValue) return cs;
    if (cs != 0) {
      if (fs->last_clst >= 2 && fs->last_clst < fs->n_fatent) scl = fs->last_clst;
      ncl = 0;
    }
  }
  if (ncl == 0) {
    ncl = scl;
    for (;;) {
      if (++ncl >= fs->n_fatent) {
        ncl = 2;
        if (scl < 2) return 0;  // went round from the start: nothing free
      }
      const uint32_t cs = get_fat(obj, ncl);
      if (cs == 0) break;
      if (cs == 1 || cs == kDiskErrorValue) return cs;
      if (ncl == scl) return 0;  // came back to the hint: nothing free
    }
  }

  FRESULT res = put_fat(fs, ncl, 0xFFFFFFFF);
  if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
  if (res != FR_OK) return res == FR_DISK_ERR ? kDiskErrorValue : 1;
  fs->last_clst = ncl;
  count_allocated(fs);
  return ncl;
}

FRESULT remove_chain(FATOBJ* obj, uint32_t clst, uint32_t pclst) {
  FATFS* fs = obj->fs;
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  if (pclst != 0) {
    // The chain's new end is not a mere free, even where the frees may wait: it must reach the
    // disk before any cluster freed past it is taken by another file, or a process that dies
    // then leaves the old chain running into that file, and the next cut frees its cluster.
    const uint8_t frees_only = fs->frees_only;
    fs->frees_only = 0;
    FRESULT res = put_fat(fs, pclst, 0xFFFFFFFF);
    if (res == FR_OK) res = sync_window(fs);
    fs->frees_only = frees_only;
    if (res != FR_OK) return res;
  }

  ClusterFreer freer(fs);
  FRESULT res = FR_OK;
  do {
    const uint32_t nxt = get_fat(obj, clst);
    if (nxt == 0) break;  // a free cluster ends the chain quietly
    if (nxt == 1) {
      res = FR_INT_ERR;
      break;
    }
    if (nxt == kDiskErrorValue) {
      res = FR_DISK_ERR;
      break;
    }
    if ((res = freer.free(clst)) != FR_OK) break;
    clst = nxt;
  } while (clst < fs->n_fatent);
  return res;
}

FRESULT free_unreached(FATFS* fs, const std::vector<bool>& reached) {
  const uint32_t bad = fs->fs_type == FS_FAT12 ? 0xFF7 : fs->fs_type == FS_FAT16 ? 0xFFF7 : 0x0FFFFFF7;
  FATOBJ obj{};
  obj.fs = fs;
  ClusterFreer freer(fs);
  FRESULT res = FR_OK;
  for (uint32_t clst = 2; clst < fs->n_fatent && clst < reached.size(); ++clst) {
    if (reached[clst]) continue;
    const uint32_t nxt = get_fat(&obj, clst);
    if (nxt == kDiskErrorValue || nxt == 1) {
      res = nxt == 1 ? FR_INT_ERR : FR_DISK_ERR;
      break;
    }
    if (nxt == 0 || nxt == bad) continue;
    if ((res = freer.free(clst)) != FR_OK) break;
  }
  return res;
}

FRESULT f_getfree(const char* path, uint32_t* nclst, FATFS** fatfs) {
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, 0);
  if (res != FR_OK) return res;
  *fatfs = fs;
  if (fs->free_clst <= fs->n_fatent - 2) {
    *nclst = fs->free_clst;
    return FR_OK;
  }

  uint32_t nfree = 0;
  if (fs->fs_type == FS_FAT12) {
    FATOBJ obj{};
    obj.fs = fs;
    for (uint32_t clst = 2; clst < fs->n_fatent; ++clst) {
      const uint32_t stat = get_fat(&obj, clst);
      if (stat == kDiskErrorValue) return FR_DISK_ERR;
      if (stat == 1) return FR_INT_ERR;
      if (stat == 0) ++nfree;
    }
  } else {
    const uint32_t entry = fs->fs_type == FS_FAT16 ? 2 : 4;
    uint32_t sect = fs->fatbase;
    uint32_t i = 0;  // byte offset within the window
    for (uint32_t clst = 0; clst < fs->n_fatent; ++clst, i += entry) {
      if (clst == 0 || i == fs->ssize) {
        if ((res = move_window(fs, sect++)) != FR_OK) return res;
        i = 0;
      }
      const uint32_t v = entry == 2 ? load_le16(fs->win + i) : (load_le32(fs->win + i) & 0x0FFFFFFF);
      if (v == 0 && clst >= 2) ++nfree;  // entries 0 and 1 are no clusters
    }
  }
  *nclst = nfree;
  fs->free_clst = nfree;
  fs->fsi_flag |= 1;
  return FR_OK;
}

}  // namespace kx::fat
