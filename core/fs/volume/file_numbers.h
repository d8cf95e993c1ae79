// A file's number: by default it comes from where its entry lives, but a rename carries it with the
// entry, so a file keeps its number while renames move it (an open file, a file set aside, a
// folder) and the name it lands on shows the number of the file that came, not of the one it
// replaced. A place a rename leaves gets a number no place ever had; no two places share one.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "fs/fat/engine.h"

namespace kx::kxfs {

class FileNumbers {
 public:
  // The number of the entry at a place.
  uint64_t at(uint32_t dir_clust, uint32_t dir_ofs) const;
  uint64_t at(const fat::FILOC& place) const { return at(place.dir_clust, place.dir_ofs); }
  // A rename moved the entry of number `number` to `place`: the number goes with it, and the
  // number the place had is no one's any more.
  void carry(uint64_t number, const fat::FILOC& place);
  // A rename left `place`: whatever comes there next has a number never given before.
  void renew(const fat::FILOC& place);

 private:
  static uint64_t key(uint32_t dir_clust, uint32_t dir_ofs) { return uint64_t{dir_clust} << 32 | dir_ofs; }

  // Places whose number is not the one their place gives.
  std::unordered_map<uint64_t, uint64_t> moved_;
  // Numbers given to places a rename left: above every number a place gives (a cluster number has
  // 28 bits, a slot 16).
  uint64_t next_fresh_ = uint64_t{1} << 48;
};

}  // namespace kx::kxfs
