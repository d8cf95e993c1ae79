// What a process that died while writing leaves, mended at the next open.
//
// Cluster chains that go on past their file's size: a process that dies inside a truncate leaves
// one (the new size reaches the disk before the clusters past it are freed), and so does one that
// dies inside a write that grew a file (the clusters are taken before the size reaches the
// entry). The clusters past the size hold nothing of the file; cutting the chain there leaves them
// lost, then frees them.
//
// A rename too large to land whole, killed between its steps: the new name's long-name fragments
// before its short entry was shown, or the old name's after its short entry was deleted, stand
// without a short entry; and a moved folder's '..' may still point at its old parent.
//
// Clusters no entry reaches: the chain of a file removed while it was open, which the process
// would have freed at its last close. Once every folder was read whole, they are freed.
#include <set>
#include <vector>

#include "fs/fat/internal.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

constexpr uint32_t kNoRun = 0xFFFFFFFF;

bool in_volume(const FATFS* fs, uint32_t clst) { return clst >= 2 && clst < fs->n_fatent; }

// Cuts the chain of the file whose short entry is `dir` at the file's size. A chain that ends
// before its size, or that cannot be read, is left as it is.
FRESULT cut_at_size(FATFS* fs, const uint8_t* dir) {
  const uint32_t size = load_le32(dir + DIR_FileSize);
  uint32_t last = ld_clust(fs, dir);
  if (size == 0 || !in_volume(fs, last)) return FR_OK;
  FATOBJ obj{};
  obj.fs = fs;
  const uint32_t clusters = (size - 1) / (uint32_t{fs->csize} * fs->ssize) + 1;
  for (uint32_t i = 1; i < clusters; ++i) {
    last = get_fat(&obj, last);
    if (!in_volume(fs, last)) return FR_OK;
  }
  const uint32_t past = get_fat(&obj, last);
  if (!in_volume(fs, past)) return FR_OK;
  return remove_chain(&obj, past, last);
}

// A folder to walk: its first cluster (0 for the root) and its parent's.
struct Folder {
  uint32_t clust;
  uint32_t parent;
};

// The clusters the tree's entries reach, and whether everything the walk read was read whole.
struct Reach {
  std::vector<bool> clusters;
  bool whole = true;
};

// Marks the chain that starts at `first`; one whose FAT cannot be read leaves the reach partial.
void mark_chain(FATFS* fs, uint32_t first, Reach* reach) {
  FATOBJ obj{};
  obj.fs = fs;
  for (uint32_t clst = first; in_volume(fs, clst) && !reach->clusters[clst];) {
    reach->clusters[clst] = true;
    const uint32_t next = get_fat(&obj, clst);
    if (next == 1 || next == 0xFFFFFFFF) {
      reach->whole = false;
      return;
    }
    clst = next;
  }
}

// Follows the long-name fragments of one folder, entry by entry, and deletes every run of them
// that no short entry completes.
class OrphanFragments {
 public:
  explicit OrphanFragments(DIR* dj) : dj_(dj) {}

  // Takes the entry dj is on, in the window; the window may move.
  FRESULT take() {
    const uint8_t* dir = dj_->dir;
    const uint8_t first = dir[DIR_Name];
    const bool fragment = first != DDEM && first != 0 && (dir[DIR_Attr] & 0x3F) == AM_LFN;
    if (!fragment) return end_run(first != DDEM && first != 0 && sum_ == sum_sfn(dir) && next_ == 0);
    const uint8_t ord = first & static_cast<uint8_t>(~LLEF);
    if (first & LLEF) {
      if (FRESULT res = end_run(false); res != FR_OK) return res;
      run_ = dj_->dptr;
      sum_ = dir[LDIR_Chksum];
    } else if (run_ == kNoRun || ord != next_ || dir[LDIR_Chksum] != sum_) {
      if (run_ == kNoRun) run_ = dj_->dptr;
      next_ = kBroken;
      return FR_OK;
    }
    next_ = ord == 0 ? kBroken : static_cast<uint8_t>(ord - 1);
    return FR_OK;
  }

  // The folder ended at `end`, one past its last entry.
  FRESULT finish(uint32_t end) { return drop_run(end); }

 private:
  static constexpr uint8_t kBroken = 0xFF;

  // A short or deleted entry ends the run before it; `completed` when it is the run's own.
  FRESULT end_run(bool completed) {
    const FRESULT res = completed ? FR_OK : drop_run(dj_->dptr);
    run_ = kNoRun;
    if (res != FR_OK) return res;
    return move_window(dj_->obj.fs, dj_->sect);
  }

  FRESULT drop_run(uint32_t end) {
    if (run_ == kNoRun) return FR_OK;
    FATFS* fs = dj_->obj.fs;
    DIR at = *dj_;
    for (FRESULT res = dir_sdi(&at, run_); at.dptr < end; res = dir_next(&at, 0)) {
      if (res != FR_OK || (res = move_window(fs, at.sect)) != FR_OK) return res;
      at.dir[DIR_Name] = DDEM;
      fs->wflag = 1;
      fs->frees_only = 0;  // a change of names, written as one
    }
    run_ = kNoRun;
    return FR_OK;
  }

  DIR* dj_;
  uint32_t run_ = kNoRun;
  uint8_t sum_ = 0;
  uint8_t next_ = kBroken;
};

// Points the '..' entry `dir` of a folder whose parent is `parent` at it.
void mend_dotdot(FATFS* fs, uint8_t* dir, uint32_t parent) {
  const uint32_t now = ld_clust(fs, dir);
  const bool root_either_way = parent == 0 && fs->fs_type == FS_FAT32 && now == fs->dirbase;
  if (now == parent || root_either_way) return;
  st_clust(fs, dir, parent);
  fs->wflag = 1;
  fs->frees_only = 0;
}

// Walks one folder: its files' chains cut and marked, its orphan long-name fragments deleted, its
// '..' mended; its subfolders not yet seen go to `folders`, their chains marked.
void walk_folder(FATFS* fs, const Folder& folder, std::vector<Folder>* folders, std::set<uint32_t>* seen,
                 Reach* reach) {
  DIR dj{};
  dj.obj.fs = fs;
  dj.obj.sclust = folder.clust;
  OrphanFragments fragments(&dj);
  uint32_t end = 0;
  // A folder that cannot be read is passed by from where it fails.
  FRESULT walk = dir_sdi(&dj, 0);
  for (; walk == FR_OK; walk = dir_next(&dj, 0)) {
    if (move_window(fs, dj.sect) != FR_OK || fragments.take() != FR_OK) {
      reach->whole = false;
      return;
    }
    end = dj.dptr + SZDIRE;
    uint8_t* dir = dj.dir;
    if (dir[DIR_Name] == 0) {
      end = dj.dptr;
      break;
    }
    const uint8_t attr = dir[DIR_Attr] & 0x3F;
    if (dir[DIR_Name] == DDEM || attr == AM_LFN || (attr & AM_VOL)) continue;
    if (dir[DIR_Name] == '.') {
      if (dir[1] == '.' && folder.clust != 0) mend_dotdot(fs, dir, folder.parent);
      continue;
    }
    if (!(attr & AM_DIR)) {
      // One that cannot be cut stays as it is, as fsck.fat reports it; nothing is lost.
      static_cast<void>(cut_at_size(fs, dir));
      if (move_window(fs, dj.sect) != FR_OK) {
        reach->whole = false;
        return;
      }
      mark_chain(fs, ld_clust(fs, dj.dir), reach);
      continue;
    }
    const uint32_t sub = ld_clust(fs, dir);
    if (in_volume(fs, sub) && seen->insert(sub).second) {
      folders->push_back({sub, folder.clust});
      mark_chain(fs, sub, reach);
    }
  }
  // The walk ends at the folder's last entry (FR_NO_FILE), or at its first free one (FR_OK).
  if (walk != FR_OK && walk != FR_NO_FILE) reach->whole = false;
  static_cast<void>(fragments.finish(end));
}

}  // namespace

FRESULT f_repair_unclean_close(const char* path) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) {
    std::vector<Folder> folders = {{0, 0}};
    std::set<uint32_t> seen = {0};
    Reach reach;
    reach.clusters.assign(fs->n_fatent, false);
    if (fs->fs_type == FS_FAT32) mark_chain(fs, fs->dirbase, &reach);
    fs->frees_only = 1;
    while (!folders.empty()) {
      const Folder folder = folders.back();
      folders.pop_back();
      walk_folder(fs, folder, &folders, &seen, &reach);
    }
    // What a walk could not read may reach clusters: nothing is freed on a partial reach. A free
    // that fails leaves clusters lost, as a cut that fails does; the vault opens all the same.
    if (reach.whole) static_cast<void>(free_unreached(fs, reach.clusters));
    const FRESULT res = sync_fs(fs);
    fs->frees_only = 0;
    return res;
  });
}

}  // namespace kx::fat
