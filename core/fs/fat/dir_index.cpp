// The in-memory directory index: built by one walk that treats entries as dir_find does, then
// changed entry set by entry set as the engine registers and removes names.
#include "fs/fat/dir_index.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "fs/fat/unicode.h"

namespace kx::fat {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
// Directories whose index is kept; a tree walk touches many, a busy folder is used again soon.
// The names they hold are bounded too (a few hundred bytes each), so that many huge folders do not
// take the process's memory: the least recently used indexes go first.
constexpr size_t kKeptIndexes = 64;
constexpr size_t kKeptNames = 1u << 18;

struct Kept {
  const FATFS* fs;
  uint16_t id;
  uint32_t sclust;
  std::unique_ptr<DirIndex> index;
};

// Most recently used first.
std::vector<Kept>& kept() {
  static std::vector<Kept> table;
  return table;
}

Kept* find_kept(const DIR* dp) {
  auto& table = kept();
  for (size_t i = 0; i < table.size(); ++i) {
    const Kept& k = table[i];
    if (k.fs == dp->obj.fs && k.id == dp->obj.fs->id && k.sclust == dp->obj.sclust) {
      const auto at = table.begin() + static_cast<ptrdiff_t>(i);
      std::rotate(table.begin(), at, at + 1);
      return &table.front();
    }
  }
  return nullptr;
}

uint32_t entry_index(uint32_t ofs) { return ofs / SZDIRE; }

}  // namespace

std::u16string fold_lfn(const uint16_t* lfn) {
  std::u16string out;
  for (const uint16_t* p = lfn; *p != 0; ++p) out += static_cast<char16_t>(ff_wtoupper(*p));
  return out;
}

size_t DirIndex::ShortNameHash::operator()(const ShortName& s) const {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (uint8_t b : s) h = (h ^ b) * 1099511628211ull;
  return static_cast<size_t>(h);
}

FRESULT DirIndex::build(DIR* dp, DirIndex* out, bool* indexable) {
  FATFS* fs = dp->obj.fs;
  *indexable = true;
  const bool fixed_root = dp->obj.sclust == 0 && fs->fs_type != FS_FAT32;
  out->entries_per_cluster_ = fixed_root ? 0 : uint32_t{fs->csize} * fs->ssize / SZDIRE;
  uint16_t name[kLfnUnits];
  uint8_t last_ord = 0;  // ordinal of the set's last fragment
  bool fragments = false;
  EntrySet set;
  bool ended = false;
  FRESULT res = dir_sdi(dp, 0);
  dp->blk_ofs = kNone;
  while (res == FR_OK) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
    const uint32_t i = entry_index(dp->dptr);
    if (out->entries_per_cluster_ != 0 && i % out->entries_per_cluster_ == 0) out->chain_.push_back(dp->clust);
    const uint8_t* dir = dp->dir;
    const uint8_t a = dir[DIR_Attr] & 0x3F;
    out->used_.push_back(dir[DIR_Name] != 0 && dir[DIR_Name] != DDEM);
    if (dir[DIR_Name] == 0) {
      if (!ended) out->end_ = i;
      ended = true;
    } else if (ended) {
      *indexable = false;  // hidden from a scan, yet it would count as used when allocating
      return FR_OK;
    } else if (dir[DIR_Name] == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
      set.reset();
      fragments = false;
      dp->blk_ofs = kNone;
    } else if (a == AM_LFN) {
      if (dir[LDIR_Ord] & LLEF) last_ord = dir[LDIR_Ord] & 0x3F;
      fragments = true;
      set.fragment(dp, pick_lfn(name, dir));
    } else {
      std::u16string folded;
      uint32_t first = i;
      if (fragments) {
        // Only sets as the engine writes them: a scan compares a damaged one in ways a key can't.
        uint32_t len = 0;
        if (set.completes(dir)) {
          while (len < kLfnUnits - 1 && name[len] != 0) ++len;
        }
        if (len <= (last_ord - 1u) * 13 || len > last_ord * 13u) {
          *indexable = false;
          return FR_OK;
        }
        name[len] = 0;
        folded = fold_lfn(name);
        first = entry_index(dp->blk_ofs);
      }
      ShortName sfn;
      std::memcpy(sfn.data(), dir, sfn.size());
      out->add(first, i, sfn, std::move(folded));
      set.reset();
      fragments = false;
      dp->blk_ofs = kNone;
    }
    res = dir_next(dp, 0);
  }
  if (res != FR_NO_FILE) return res;
  if (!ended) out->end_ = out->entries();
  out->first_free_ = 0;
  while (out->first_free_ < out->entries() && out->used_[out->first_free_]) ++out->first_free_;
  return FR_OK;
}

void DirIndex::insert(Positions& positions, uint32_t at) {
  positions.insert(std::lower_bound(positions.begin(), positions.end(), at), at);
}

void DirIndex::erase(Positions& positions, uint32_t at) {
  const auto it = std::lower_bound(positions.begin(), positions.end(), at);
  if (it != positions.end() && *it == at) positions.erase(it);
}

void DirIndex::add(uint32_t first, uint32_t last, const ShortName& sfn, std::u16string folded) {
  insert(by_short_[sfn], last);
  if (!folded.empty()) insert(by_long_[folded], last);
  by_position_[last] = Entry{first, sfn, std::move(folded)};
}

bool DirIndex::find(const DIR* dp, uint32_t* ofs, uint32_t* blk_ofs) const {
  const uint8_t ns = dp->fn[11];
  uint32_t hit = kNone;
  if (!(ns & NS_NOLFN)) {
    if (const auto it = by_long_.find(fold_lfn(dp->obj.fs->lfnbuf)); it != by_long_.end()) hit = it->second.front();
  }
  if (!(ns & NS_LOSS)) {
    ShortName sfn;
    std::memcpy(sfn.data(), dp->fn, sfn.size());
    if (const auto it = by_short_.find(sfn); it != by_short_.end()) hit = std::min(hit, it->second.front());
  }
  if (hit == kNone) return false;
  const uint32_t blk = by_position_.at(hit).blk;
  *ofs = hit * SZDIRE;
  *blk_ofs = (ns & NS_NOLFN) || blk == hit ? kNone : blk * SZDIRE;
  return true;
}

bool DirIndex::short_name_at(uint32_t ofs, uint8_t sfn[11]) const {
  const auto it = by_position_.find(entry_index(ofs));
  if (it == by_position_.end()) return false;
  std::memcpy(sfn, it->second.sfn.data(), it->second.sfn.size());
  return true;
}

uint32_t DirIndex::free_run_end(uint32_t n) const {
  uint32_t run = 0;
  for (uint32_t i = first_free_; i < entries(); ++i) {
    run = used_[i] ? 0 : run + 1;
    if (run == n) return i;
  }
  // The run goes on into clusters the directory does not have yet.
  return entries() + (n - run) - 1;
}

void DirIndex::registered(const DIR* dp, uint32_t first, uint32_t last) {
  for (uint32_t i = first; i <= last && i < entries(); ++i) used_[i] = true;
  while (first_free_ < entries() && used_[first_free_]) ++first_free_;
  if (last >= end_) end_ = last + 1;  // entries after the end mark are all never used
  ShortName sfn;
  std::memcpy(sfn.data(), dp->fn, sfn.size());
  add(first, last, sfn, first < last ? fold_lfn(dp->obj.fs->lfnbuf) : std::u16string());
}

void DirIndex::removed(uint32_t first, uint32_t last) {
  for (uint32_t i = first; i <= last && i < entries(); ++i) used_[i] = false;
  first_free_ = std::min(first_free_, first);
  const auto it = by_position_.find(last);
  if (it == by_position_.end()) return;
  // Keys without entries go, so a lookup finds none rather than an empty list.
  if (const auto s = by_short_.find(it->second.sfn); s != by_short_.end()) {
    erase(s->second, last);
    if (s->second.empty()) by_short_.erase(s);
  }
  if (const auto l = by_long_.find(it->second.lfn); l != by_long_.end()) {
    erase(l->second, last);
    if (l->second.empty()) by_long_.erase(l);
  }
  by_position_.erase(it);
}

void DirIndex::add_cluster(uint32_t clst) {
  chain_.push_back(clst);
  used_.resize(used_.size() + entries_per_cluster_, false);
}

DirIndex* dir_index(DIR* dp, FRESULT* res) {
  *res = FR_OK;
  if (Kept* k = find_kept(dp)) return k->index.get();
  auto index = std::make_unique<DirIndex>();
  DIR walk = *dp;
  bool indexable = false;
  *res = DirIndex::build(&walk, index.get(), &indexable);
  if (*res != FR_OK || !indexable) return nullptr;
  auto& table = kept();
  table.insert(table.begin(), Kept{dp->obj.fs, dp->obj.fs->id, dp->obj.sclust, std::move(index)});
  size_t names = 0;
  for (const Kept& k : table) names += k.index->names();
  while (table.size() > 1 && (table.size() > kKeptIndexes || names > kKeptNames)) {
    names -= table.back().index->names();
    table.pop_back();
  }
  return table.front().index.get();
}

DirIndex* dir_index_if_built(const DIR* dp) {
  Kept* k = find_kept(dp);
  return k != nullptr ? k->index.get() : nullptr;
}

void dir_index_drop(const FATFS* fs, uint32_t sclust) {
  std::erase_if(kept(), [&](const Kept& k) { return k.fs == fs && k.sclust == sclust; });
}

void dir_index_drop_all(const FATFS* fs) {
  std::erase_if(kept(), [&](const Kept& k) { return k.fs == fs; });
}

}  // namespace kx::fat
