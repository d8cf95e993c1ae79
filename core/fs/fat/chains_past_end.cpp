// Cluster chains that go on past their file's size. A process that dies inside a truncate leaves
// one (the new size reaches the disk before the clusters past it are freed), and so does one that
// dies inside a write that grew a file (the clusters are taken before the size reaches the
// entry). The clusters past the size hold nothing of the file; cutting the chain there leaves them
// lost, then frees them.
#include <set>
#include <vector>

#include "fs/fat/internal.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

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

}  // namespace

FRESULT f_cut_chains(const char* path) {
  return with_volume(&path, FA_WRITE, [&](FATFS* fs) {
    // First clusters of the folders still to walk; 0 is the root.
    std::vector<uint32_t> folders = {0};
    std::set<uint32_t> seen = {0};
    fs->frees_only = 1;
    while (!folders.empty()) {
      DIR dj{};
      dj.obj.fs = fs;
      dj.obj.sclust = folders.back();
      folders.pop_back();
      // A folder that cannot be read is passed by from where it fails.
      for (FRESULT walk = dir_sdi(&dj, 0); walk == FR_OK; walk = dir_next(&dj, 0)) {
        if (move_window(fs, dj.sect) != FR_OK || dj.dir[DIR_Name] == 0) break;
        const uint8_t* dir = dj.dir;
        const uint8_t attr = dir[DIR_Attr] & 0x3F;
        if (dir[DIR_Name] == DDEM || dir[DIR_Name] == '.' || attr == AM_LFN || (attr & AM_VOL)) continue;
        if (!(attr & AM_DIR)) {
          // One that cannot be cut stays as it is, as fsck.fat reports it; nothing is lost.
          static_cast<void>(cut_at_size(fs, dir));
          continue;
        }
        const uint32_t folder = ld_clust(fs, dir);
        if (in_volume(fs, folder) && seen.insert(folder).second) folders.push_back(folder);
      }
    }
    const FRESULT res = sync_fs(fs);
    fs->frees_only = 0;
    return res;
  });
}

}  // namespace kx::fat
