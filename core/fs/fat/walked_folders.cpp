/*
 * Keeps a small table of path prefixes, each with the first cluster of the folder it names, so
 * that a path walk can start from the deepest folder it already reached rather than from the root.
 * skip_walked_folder picks the longest remembered prefix of a path and returns the rest of it.
 * remember_walked_folder records a prefix or refreshes one. forget_walked_folders drops a volume's
 * entries, as each rename does.
 */
#include "fs/fat/walked_folders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kx::fat {
namespace {

// A removal or an unpack works in a few folders at a time.
constexpr size_t kRemembered = 8;

struct Walked {
  const FATFS* fs;
  uint16_t id;  // the volume's mount id: a remount forgets
  std::string prefix;
  uint32_t sclust;
};

// Most recently used first.
std::vector<Walked>& walked() {
  static std::vector<Walked> table;
  return table;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

const char* skip_walked_folder(const FATFS* fs, const char* path, uint32_t* sclust) {
  auto& table = walked();
  auto best = table.end();
  const char* rest = path;
  for (auto it = table.begin(); it != table.end(); ++it) {
    const size_t length = it->prefix.size();
    // A prefix no longer than the best match so far is skipped, so the longest one wins; an entry
    // from an earlier mount is ignored.
    if (it->fs != fs || it->id != fs->id || path + length <= rest) continue;
    if (std::strncmp(path, it->prefix.data(), length) != 0) continue;
    const char* after = path + length;
    while (is_separator(*after)) ++after;
    if (static_cast<uint8_t>(*after) < 0x20) continue;  // the folder itself: its own entry is wanted
    best = it;
    rest = after;
  }
  if (best == table.end()) return path;
  *sclust = best->sclust;
  // The chosen entry moves to the front, keeping the most recently used first.
  std::rotate(table.begin(), best, best + 1);
  return rest;
}

void remember_walked_folder(const FATFS* fs, const char* path, size_t length, uint32_t sclust) {
  auto& table = walked();
  const auto same = std::find_if(table.begin(), table.end(), [&](const Walked& w) {
    return w.fs == fs && w.id == fs->id && w.prefix.size() == length && std::memcmp(w.prefix.data(), path, length) == 0;
  });
  if (same != table.end()) {
    same->sclust = sclust;
    std::rotate(table.begin(), same, same + 1);
    return;
  }
  // When the table is full, the least recently used entry, at the back, makes room.
  if (table.size() == kRemembered) table.pop_back();
  table.insert(table.begin(), Walked{fs, fs->id, std::string(path, length), sclust});
}

void forget_walked_folders(const FATFS* fs) {
  std::erase_if(walked(), [&](const Walked& w) { return w.fs == fs; });
}

}  // namespace kx::fat
