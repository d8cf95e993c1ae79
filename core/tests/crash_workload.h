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
// The bytes of `path` (`size_before` bytes before the segment) that the segment leaves as they
// were, as a mask by offset, when it only writes into the file, appends to it and cuts it: those
// below the smallest size it gives the file that none of its writes reach. Nothing when it writes
// the file whole, removes, moves or replaces it.
std::optional<std::vector<bool>> kept_bytes(const Segment& segment, const std::string& path, uint64_t size_before);

// Makes the folders and writes the files of `tree` through `fs`.
std::optional<std::string> write_tree(kx_fs* fs, const Tree& tree);

// A report with this bit set holds the file changes (writes, hole punches, ...) the whole run made
// once its file system had begun.
inline constexpr uint32_t kChangesReport = 1u << 31;
// The exit status of a run the failing file layer cut short as planned.
inline constexpr int kCutShort = 4;

// Plays segments on the container at `path` until `segments` have been synced, then ends the file
// system and closes the vault. Reports to `report_fd` as uint32 values: 0 once the file system has
// begun, then the count of synced segments after each sync, and at the end the changes it made
// (kChangesReport). With `cut_at` (from 1), the file layer tears that change of the workload and
// fails every later one, as if the process died inside it. Never returns: exits 0 when done,
// kCutShort at the first call that fails once cut short, and 3 when a call fails otherwise (its
// message on stderr).
[[noreturn]] void play(const std::string& path, const std::string& password, uint64_t seed, uint32_t cache_blocks,
                       uint32_t segments, uint64_t cut_at, int report_fd);

}  // namespace kx::crash
