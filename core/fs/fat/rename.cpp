// Renaming an entry, within its folder or into another, over an entry it replaces or not.
//
// A rename changes the entry sets of one or more folder blocks: the new name's, the old name's,
// the replaced entry's. Written out in two steps, a process that dies between them leaves either
// two entries on one chain (removing either later frees the clusters under the other) or an entry
// under neither name. So a folder that must grow for the new name grows first, in a write-out of
// its own, and the rename is written out alone, in one step, whenever the device lands that many
// blocks of the engine's structures together; a larger one goes in three steps that each leave
// the entry under one of its names.
#include <algorithm>
#include <cstring>
#include <set>

#include "fs/fat/dir_index.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "fs/fat/walked_folders.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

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

uint32_t device_query(FATFS* fs, uint8_t cmd) {
  uint32_t n = 0;
  return disk_ioctl(fs->pdrv, cmd, &n) == RES_OK ? n : 0;
}

// A write-out without the FSInfo sector: its free-cluster count is a hint, which the next
// write-out carries, so that it never takes a place among the blocks that must land together.
FRESULT sync_without_hint(FATFS* fs) {
  const uint8_t hint = fs->fsi_flag;
  fs->fsi_flag = 0;
  const FRESULT res = sync_fs(fs);
  fs->fsi_flag = hint;
  return res;
}

// Grows the folder `dj` walks when the new name does not fit in it, in a write-out of its own: a
// zeroed cluster linked to a folder changes no name, and the rename then changes no FAT block.
FRESULT make_room(FATFS* fs, const DIR& dj) {
  if (FRESULT res = dir_make_room(&dj); res != FR_OK) return res;
  if (sync_window(fs) != FR_OK) return FR_DISK_ERR;
  return device_query(fs, GET_PENDING_BLOCKS) > 0 ? sync_without_hint(fs) : FR_OK;
}

// The new entry takes what the old one holds, the time of its creation included: `dir` is the new
// short entry, in the window; its name and the case bits of its name stay.
void fill_new_entry(FATFS* fs, uint8_t* dir, const uint8_t* old, bool is_dir) {
  std::memcpy(dir + DIR_CrtTime10, old + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
  dir[DIR_Attr] = is_dir ? old[DIR_Attr] : static_cast<uint8_t>(old[DIR_Attr] | AM_ARC);
  fs->wflag = 1;
}

// The short entry of `dj`, in the window.
FRESULT short_entry(FATFS* fs, const DIR& dj, uint8_t** dir) {
  if (FRESULT res = move_window(fs, dj.sect); res != FR_OK) return res;
  *dir = fs->win + dj.dptr % fs->ssize;
  return FR_OK;
}

// Sets the first byte of the short entry of `dj`: DDEM hides or deletes it, its own byte shows it.
FRESULT set_first_byte(FATFS* fs, const DIR& dj, uint8_t byte) {
  uint8_t* dir = nullptr;
  if (FRESULT res = short_entry(fs, dj, &dir); res != FR_OK) return res;
  dir[DIR_Name] = byte;
  fs->wflag = 1;
  return FR_OK;
}

// The device blocks the entries of `dj` lie in, from its first long-name fragment (with `whole`)
// or its short entry on: an entry set spans two sectors at most, its first and its last.
FRESULT add_blocks(FATFS* fs, DIR dj, bool whole, std::set<uint32_t>* blocks) {
  const uint32_t per_block = std::max<uint32_t>(device_query(fs, GET_BLOCK_SIZE), 1);
  const uint32_t last = dj.dptr;
  const uint32_t first = whole && dj.blk_ofs != 0xFFFFFFFF ? dj.blk_ofs : last;
  for (const uint32_t ofs : {first, last}) {
    if (FRESULT res = dir_sdi(&dj, ofs); res != FR_OK) return res;
    blocks->insert(dj.sect / per_block);
  }
  return FR_OK;
}

// Gives the empty file entry at `dj` the data of `replaced`: its clusters, size, attributes and stamps.
FRESULT keep_replaced(FATFS* fs, const DIR& dj, const uint8_t* replaced) {
  uint8_t* dir = nullptr;
  if (FRESULT res = short_entry(fs, dj, &dir); res != FR_OK) return res;
  std::memcpy(dir + DIR_CrtTime10, replaced + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
  dir[DIR_Attr] = static_cast<uint8_t>(replaced[DIR_Attr] | AM_ARC);
  fs->wflag = 1;
  return sync_fs(fs);
}

// The entry at `path`, which must not be open: the old name of a rename.
FRESULT find_closed(DIR* dj, FATFS* fs, const char* path) {
  FRESULT res = find_entry(dj, fs, path);
  return res == FR_OK ? chk_lock(dj, 2) : res;
}

// An empty file, not open, to take a replaced file's data.
FRESULT find_keeper(DIR* dj, FATFS* fs, const char* path) {
  FRESULT res = find_closed(dj, fs, path);
  if (res != FR_OK) return res;
  const bool empty = !(dj->obj.attr & (AM_DIR | AM_RDO)) && ld_clust(fs, dj->dir) == 0 &&
                     load_le32(dj->dir + DIR_FileSize) == 0;
  return empty ? FR_OK : FR_DENIED;
}

// A target the rename may replace: of the source's kind, not open, not read-only, and a folder
// only when it is empty.
FRESULT check_replaceable(FATFS* fs, const DIR* djt, bool source_is_dir) {
  const bool is_dir = (djt->obj.attr & AM_DIR) != 0;
  if (is_dir != source_is_dir) return is_dir ? FR_EXIST : FR_DENIED;
  if (FRESULT res = chk_lock(djt, 2); res != FR_OK) return res;
  if (djt->obj.attr & AM_RDO) return FR_DENIED;
  return is_dir ? check_removable_dir(fs, ld_clust(fs, djt->dir)) : FR_OK;
}

// Whether the entry set a walk found at `dj` is stored under exactly the name the walk parsed
// (dj.fn and the long-name buffer): the new entry may then take its place, name and all.
bool spelt_as_parsed(FATFS* fs, DIR dj) {
  uint8_t* dir = nullptr;
  if (!(dj.fn[11] & NS_LFN)) {
    if (dj.blk_ofs != 0xFFFFFFFF || short_entry(fs, dj, &dir) != FR_OK) return false;
    return std::memcmp(dir + DIR_Name, dj.fn, 11) == 0 &&
           (dir[DIR_NTres] & (NS_BODY | NS_EXT)) == (dj.fn[11] & (NS_BODY | NS_EXT));
  }
  if (dj.blk_ofs == 0xFFFFFFFF) return false;
  uint16_t stored[256] = {};
  const uint32_t sfn = dj.dptr;
  for (FRESULT res = dir_sdi(&dj, dj.blk_ofs); dj.dptr != sfn; res = dir_next(&dj, 0)) {
    if (res != FR_OK || move_window(fs, dj.sect) != FR_OK || !pick_lfn(stored, dj.dir)) return false;
  }
  uint32_t i = 0;
  for (; fs->lfnbuf[i] != 0; ++i)
    if (i >= 255 || stored[i] != fs->lfnbuf[i]) return false;
  return stored[i] == 0;
}

// What a rename changes: the old entry set goes, the new one comes (over the replaced entry's
// short entry when it is spelt as the new name), a replaced set of its own goes, and a moved
// folder's '..' follows it to its new parent.
struct Change {
  DIR old_entry;
  DIR new_entry;
  DIR replaced_entry;
  const uint8_t* old;       // the old short entry as it was
  const uint8_t* replaced;  // the replaced short entry as it was
  bool is_dir;
  bool in_place;
  bool removes_replaced;
  uint32_t moved_folder;  // its first cluster; 0 when no folder moves
};

// Whether the blocks the rename changes fit in one write-out that the device lands whole. The
// folder grew before, so no FAT block is among them.
FRESULT lands_whole(FATFS* fs, const Change& c, bool* whole) {
  std::set<uint32_t> blocks;
  FRESULT res = add_blocks(fs, c.new_entry, !c.in_place, &blocks);
  if (res == FR_OK) res = add_blocks(fs, c.old_entry, true, &blocks);
  if (res == FR_OK && c.removes_replaced) res = add_blocks(fs, c.replaced_entry, true, &blocks);
  if (res != FR_OK) return res;
  if (c.moved_folder != 0) {
    const uint32_t sect = clst2sect(fs, c.moved_folder);
    if (sect == 0) return FR_INT_ERR;
    blocks.insert(sect / std::max<uint32_t>(device_query(fs, GET_BLOCK_SIZE), 1));
  }
  *whole = blocks.size() <= device_query(fs, GET_ATOMIC_BLOCKS);
  return FR_OK;
}

// Gives the new short entry the old one's data, which makes it the entry's name.
FRESULT show_new_entry(FATFS* fs, const Change& c) {
  uint8_t* dir = nullptr;
  if (FRESULT res = short_entry(fs, c.new_entry, &dir); res != FR_OK) return res;
  fill_new_entry(fs, dir, c.old, c.is_dir);
  return FR_OK;
}

// Removes what the new entry replaces: the old entry set and a replaced one of its own; and points
// a moved folder's '..' at its new parent.
FRESULT finish(FATFS* fs, const Change& c) {
  DIR gone = c.replaced_entry;
  if (c.removes_replaced) {
    if (FRESULT res = dir_remove(&gone); res != FR_OK) return res;
  }
  gone = c.old_entry;
  if (FRESULT res = dir_remove(&gone); res != FR_OK) return res;
  return c.moved_folder != 0 ? repoint_dotdot(fs, c.moved_folder, c.new_entry.obj.sclust) : FR_OK;
}

// Takes back a new entry set of its own that is not the entry's name yet.
void withdraw_new_set(const Change& c) {
  DIR gone = c.new_entry;
  static_cast<void>(dir_remove(&gone));
}

// A rename too large to land whole, in three write-outs, each leaving the entry under its old name
// or its new one whatever moment the process dies: the new entry set, its short entry deleted and
// so unseen; then the short entries, the new one shown and the old (and a replaced one) deleted, at
// most three blocks; then the old long-name fragments and a moved folder's '..'. What a death
// leaves between them, long-name fragments without their short entry and a '..' pointing at the
// old parent, the repair at the next open mends. `made` tells whether the new name holds the
// entry, on the disk or owed to it: a failed write-through after the second step reports the
// failure and goes on, as the rest is owed to the disk.
FRESULT rename_in_steps(FATFS* fs, const Change& c, bool* made) {
  *made = false;
  if (!c.in_place) {
    FRESULT res = show_new_entry(fs, c);
    if (res == FR_OK) res = set_first_byte(fs, c.new_entry, DDEM);
    if (res == FR_OK) res = sync_without_hint(fs);
    if (res != FR_OK) {
      withdraw_new_set(c);
      return res;
    }
  }
  // Deleting the old short entry comes last: a step that fails before it leaves the old name.
  FRESULT res = c.in_place ? show_new_entry(fs, c) : set_first_byte(fs, c.new_entry, c.new_entry.fn[0]);
  if (res == FR_OK && c.removes_replaced) res = set_first_byte(fs, c.replaced_entry, DDEM);
  if (res == FR_OK) res = set_first_byte(fs, c.old_entry, DDEM);
  if (res != FR_OK) {
    if (c.removes_replaced) static_cast<void>(set_first_byte(fs, c.replaced_entry, c.replaced[DIR_Name]));
    if (c.in_place) {
      uint8_t* dir = nullptr;
      if (short_entry(fs, c.new_entry, &dir) == FR_OK) {
        std::memcpy(dir, c.replaced, SZDIRE);
        fs->wflag = 1;
      }
    } else {
      withdraw_new_set(c);
    }
    return res;
  }
  *made = true;
  const FRESULT second = sync_without_hint(fs);
  res = finish(fs, c);
  if (res == FR_OK) res = sync_without_hint(fs);
  return second != FR_OK ? second : res;
}

// With `free_replaced` false, a replaced file's chain is left allocated.
FRESULT rename_entry(FATFS* fs, const char* path_old, const char* path_new, bool replace, const char* keep_as,
                     bool free_replaced) {
  // A walk leaves the name it walked to in the long-name buffer, where the new entry's name must
  // be when it is compared and made: the walk to the new name comes last.
  DIR djk{};
  FRESULT res = keep_as != nullptr ? find_keeper(&djk, fs, keep_as) : FR_OK;
  if (res != FR_OK) return res;
  DIR djo;
  if ((res = find_closed(&djo, fs, path_old)) != FR_OK) return res;
  uint8_t old[SZDIRE];
  std::memcpy(old, djo.dir, SZDIRE);
  const bool is_dir = (old[DIR_Attr] & AM_DIR) != 0;

  DIR djn = djo;
  res = follow_path(&djn, path_new);
  if (res == FR_OK && (djn.fn[11] & NS_NONAME)) return FR_INVALID_NAME;
  if (res != FR_OK && res != FR_NO_FILE) return res;
  // The same entry found again is a change of case only.
  const bool replaces = res == FR_OK && !(djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr);
  uint8_t replaced[SZDIRE] = {};
  if (replaces) {
    if (!replace) return FR_EXIST;
    std::memcpy(replaced, djn.dir, SZDIRE);
    if ((res = check_replaceable(fs, &djn, is_dir)) != FR_OK) return res;
    // A folder's check read its entries, and with them long names: the new name is walked again.
    if (is_dir) {
      djn = djo;
      if ((res = follow_path(&djn, path_new)) != FR_OK) return res;
    }
  }
  const DIR djt = djn;
  const bool moves = djn.obj.sclust != djo.obj.sclust;
  if (is_dir && moves && (res = check_not_inside(fs, ld_clust(fs, old), djn.obj.sclust)) != FR_OK) return res;
  // A replaced entry spelt as the new name is reused: its short entry takes the data. Otherwise
  // the new entry set is made before anything is removed, so that a folder too full for it fails
  // the rename with nothing changed.
  const bool in_place = replaces && spelt_as_parsed(fs, djt);

  // What else waits for the disk goes first, so that the next write-out holds this rename alone.
  if ((res = sync_fs(fs)) != FR_OK) return res;
  if (!in_place && (res = make_room(fs, djn)) != FR_OK) return res;
  if (!in_place && (res = dir_register(&djn)) != FR_OK) return res;
  const Change change{djo, djn, djt, old, replaced, is_dir, in_place, replaces && !in_place,
                      is_dir && moves ? ld_clust(fs, old) : 0};
  bool whole = false;
  if ((res = lands_whole(fs, change, &whole)) != FR_OK) return res;
  if (whole) {
    if ((res = show_new_entry(fs, change)) != FR_OK || (res = finish(fs, change)) != FR_OK) return res;
    res = sync_without_hint(fs);
  } else {
    bool made = false;
    res = rename_in_steps(fs, change, &made);
    if (!made) return res;
  }
  if (!replaces) return res;

  // The replaced entry is gone from the disk (or owed to it): its data goes to the keeper, or its
  // clusters are freed.
  const uint32_t replaced_clust = ld_clust(fs, replaced);
  if (replaced[DIR_Attr] & AM_DIR) dir_index_drop(fs, replaced_clust);
  if (keep_as == nullptr && !free_replaced) return res;
  const FRESULT after = keep_as != nullptr ? keep_replaced(fs, djk, replaced) : free_removed_chain(fs, replaced_clust);
  return res != FR_OK ? res : after;
}

}  // namespace

FRESULT f_rename(const char* path_old, const char* path_new) { return f_rename_replacing(path_old, path_new, false, nullptr); }

FRESULT f_rename_replacing(const char* path_old, const char* path_new, bool replace, const char* keep_as) {
  get_ldnumber(&path_new);  // a drive prefix on the new name is ignored
  if (keep_as != nullptr) get_ldnumber(&keep_as);
  return with_volume(&path_old, FA_WRITE, [&](FATFS* fs) {
    // Whatever moved, and however far the rename got, no remembered walk may lead to it.
    const FRESULT res = rename_entry(fs, path_old, path_new, replace, keep_as, true);
    forget_walked_folders(fs);
    return res;
  });
}

FRESULT f_rename_leaving_chain(const char* path_old, const char* path_new) {
  get_ldnumber(&path_new);
  return with_volume(&path_old, FA_WRITE, [&](FATFS* fs) {
    const FRESULT res = rename_entry(fs, path_old, path_new, true, nullptr, false);
    forget_walked_folders(fs);
    return res;
  });
}

}  // namespace kx::fat
