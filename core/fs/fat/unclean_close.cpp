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

// Walks one folder: its files' chains cut, its orphan long-name fragments deleted, its '..' mended;
// its subfolders not yet seen go to `folders`.
void walk_folder(FATFS* fs, const Folder& folder, std::vector<Folder>* folders, std::set<uint32_t>* seen) {
  DIR dj{};
  dj.obj.fs = fs;
  dj.obj.sclust = folder.clust;
  OrphanFragments fragments(&dj);
  uint32_t end = 0;
  // A folder that cannot be read is passed by from where it fails.
  for (FRESULT walk = dir_sdi(&dj, 0); walk == FR_OK; walk = dir_next(&dj, 0)) {
    if (move_window(fs, dj.sect) != FR_OK) return;
    end = dj.dptr + SZDIRE;
    if (fragments.take() != FR_OK) return;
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
      continue;
    }
    const uint32_t sub = ld_clust(fs, dir);
    if (in_volume(fs, sub) && seen->insert(sub).second) folders->push_back({sub, folder.clust});
  }
  static_cast<void>(fragments.finish(end));
}

}  // namespace

FRESULT f_repair_unclean_close(const char* path) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) {
    std::vector<Folder> folders = {{0, 0}};
    std::set<uint32_t> seen = {0};
    fs->frees_only = 1;
    while (!folders.empty()) {
      const Folder folder = folders.back();
      folders.pop_back();
      walk_folder(fs, folder, &folders, &seen);
    }
    const FRESULT res = sync_fs(fs);
    fs->frees_only = 0;
    return res;
  });
}

}  // namespace kx::fat
