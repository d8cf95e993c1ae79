#include "fs/volume/file_numbers.h"

namespace kx::kxfs {
namespace {

// 0 and the root's number stay unused; a folder holds at most 65536 entries of 32 bytes.
uint64_t place_number(uint32_t dir_clust, uint32_t dir_ofs) { return (uint64_t{dir_clust} << 16 | dir_ofs / 32) + 2; }

}  // namespace

uint64_t FileNumbers::at(uint32_t dir_clust, uint32_t dir_ofs) const {
  if (const auto it = moved_.find(key(dir_clust, dir_ofs)); it != moved_.end()) return it->second;
  return place_number(dir_clust, dir_ofs);
}

void FileNumbers::carry(uint64_t number, const fat::FILOC& place) {
  const uint64_t k = key(place.dir_clust, place.dir_ofs);
  if (number == place_number(place.dir_clust, place.dir_ofs)) {
    moved_.erase(k);
  } else {
    moved_[k] = number;
  }
}

void FileNumbers::renew(const fat::FILOC& place) { moved_[key(place.dir_clust, place.dir_ofs)] = next_fresh_++; }

}  // namespace kx::kxfs
