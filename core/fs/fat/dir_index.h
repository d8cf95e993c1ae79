// What the engine keeps in memory to find entries in a directory without reading all of it: the
// directory's cluster chain, which entries are free, and where each short name and each folded
// long name lives. Nothing of it is stored; it is built from the directory on first use and kept
// in step by every change the engine makes to the directory's entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/fat/internal.h"

namespace kx::fat {

class DirIndex {
 public:
  // Reads the directory dp walks (dp->obj identifies it) and indexes it. *indexable is false when
  // the directory holds something a scan treats in a way the index cannot mirror (a damaged long
  // name, entries after the end mark); such a directory is scanned instead.
  static FRESULT build(DIR* dp, DirIndex* out, bool* indexable);

  // Where dir_find would stop for the name in dp->fn and the volume's long-name buffer: the
  // offset of the short-name entry and the start of its set (0xFFFFFFFF none). False: not there.
  bool find(const DIR* dp, uint32_t* ofs, uint32_t* blk_ofs) const;
  // The short name the index holds for the entry at ofs; false when it knows none there.
  bool short_name_at(uint32_t ofs, uint8_t sfn[11]) const;

  // Index of the last entry of the first run of n free entries, possibly past the directory's
  // current end (the directory then has to grow).
  uint32_t free_run_end(uint32_t n) const;
  // The entries [first, last] were written as one entry set: the short name dp->fn at last, and
  // the volume's long name before it when first < last.
  void registered(const DIR* dp, uint32_t first, uint32_t last);
  // The entries [first, last] were marked deleted.
  void removed(uint32_t first, uint32_t last);
  // Whether the entry after the last written one must be read: it was the end mark.
  bool wrote_over_end(uint32_t last) const { return last >= end_; }
  void set_end(uint32_t end) { end_ = end; }

  // Cluster number i of the directory's chain; 0 when the index does not know it.
  uint32_t cluster(uint32_t i) const { return i < chain_.size() ? chain_[i] : 0; }
  void add_cluster(uint32_t clst);
  uint32_t entries() const { return static_cast<uint32_t>(used_.size()); }
  size_t names() const { return by_position_.size(); }

 private:
  using ShortName = std::array<uint8_t, 11>;
  struct ShortNameHash {
    size_t operator()(const ShortName& s) const;
  };
  struct Entry {
    uint32_t blk;         // first entry of the set, in entries; == the entry itself without long name
    ShortName sfn;
    std::u16string lfn;  // folded; empty without a long name
  };

  // A name may be held twice for a moment (a rename that changes only case writes the new entry
  // before it removes the old one): each key keeps its entries in order, and the first one wins,
  // as in a scan.
  using Positions = std::vector<uint32_t>;
  static void insert(Positions& positions, uint32_t at);
  static void erase(Positions& positions, uint32_t at);
  void add(uint32_t first, uint32_t last, const ShortName& sfn, std::u16string folded);

  uint32_t entries_per_cluster_ = 0;  // 0 in a fixed root
  std::vector<uint32_t> chain_;
  std::vector<bool> used_;  // per entry: neither deleted nor never used
  uint32_t end_ = 0;        // first never-used entry: a scan stops there
  uint32_t first_free_ = 0;
  std::unordered_map<uint32_t, Entry> by_position_;  // by the short-name entry's index
  std::unordered_map<ShortName, Positions, ShortNameHash> by_short_;
  std::unordered_map<std::u16string, Positions> by_long_;
};

// The index of the directory dp walks, built on first use; null when it cannot be indexed (the
// caller then scans). The most recently used directories keep theirs.
DirIndex* dir_index(DIR* dp, FRESULT* res);
// The index of the directory dp walks when one is kept; never builds one.
DirIndex* dir_index_if_built(const DIR* dp);
// Forgets the index of one directory, or of every directory of a volume.
void dir_index_drop(const FATFS* fs, uint32_t sclust);
void dir_index_drop_all(const FATFS* fs);

// A long name folded for comparing without regard to case.
std::u16string fold_lfn(const uint16_t* lfn);

}  // namespace kx::fat
