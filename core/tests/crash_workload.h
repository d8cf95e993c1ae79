// A file workload drawn from a seed. A child process plays it through the kx_fs exports and is
// killed at a random moment; the test draws the same segments again in memory, so it knows what
// every file held at each completed sync and which files the interrupted segment touched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kx.h"

namespace kx::crash {

// Contents by path; a path missing from the tree names no file.
using Tree = std::map<std::string, std::string>;

struct Op {
  enum class Kind { Write, Patch, Append, Truncate, Remove, Replace, Move };
  Kind kind = Kind::Write;
  std::string path;     // the file written, cut or removed; the target of Replace and Move
  std::string source;   // Replace: the scratch file written first, then renamed; Move: the file moved
  uint64_t offset = 0;  // Patch, Append: where the bytes go; Truncate: the new size
  uint64_t length = 0;  // bytes written
  uint64_t seed = 0;    // the bytes written come from it
};

// Operations, then a sync of the whole file system.
using Segment = std::vector<Op>;

// The folders the files live in, parents first.
const std::vector<std::string>& folders();
// Every file path the workload may use, scratch files included.
const std::vector<std::string>& file_paths();
// The files the container holds before the first segment.
Tree initial_tree();

class Workload {
 public:
  explicit Workload(uint64_t seed) : rng_(seed) {}
  // The next segment, drawn against the files as they stand before it.
  Segment next(const Tree& tree);

 private:
  Op draw(const Tree& tree);
  uint64_t below(uint64_t bound) { return bound == 0 ? 0 : rng_() % bound; }

  std::mt19937_64 rng_;
};

// Deterministic bytes: the same seed and length always give the same content.
std::string bytes_from(uint64_t seed, size_t length);

// What the operations do to the files.
void apply_segment(const Segment& segment, Tree& tree);
// One line per operation, for failure messages.
std::string describe(const Segment& segment);
// The paths a segment changes, creates or removes.
std::set<std::string> touched(const Segment& segment);

// Makes the folders and writes the files of `tree` through `fs`.
std::optional<std::string> write_tree(kx_fs* fs, const Tree& tree);

// Plays segments on the container at `path` until `segments` have been synced, then ends the file
// system and closes the vault. Reports to `report_fd` as uint32 values: 0 once the file system has
// begun, then the count of synced segments after each sync. Never returns: exits 0 when done and 3 when a call fails (its message on stderr).
[[noreturn]] void play(const std::string& path, const std::string& password, uint64_t seed, uint32_t cache_blocks,
                       uint32_t segments, int report_fd);

}  // namespace kx::crash
