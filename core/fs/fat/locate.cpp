// Where an entry lives: lets the engine's caller tell whether two paths name one entry and
// whether an entry is open, by the engine's own lookup rather than by comparing strings.
#include "fs/fat/internal.h"

namespace kx::fat {

FRESULT f_locate(const char* path, FILOC* loc) {
  return with_volume(&path, 0, [&](FATFS* fs) {
    DIR dj{};
    dj.obj.fs = fs;
    const FRESULT res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (dj.fn[11] & NS_NONAME) return FR_INVALID_NAME;
    loc->dir_clust = dj.obj.sclust;
    loc->dir_ofs = dj.dptr;
    loc->attr = dj.obj.attr;
    loc->open = chk_lock(&dj, 2) == FR_LOCKED;
    return FR_OK;
  });
}

}  // namespace kx::fat
