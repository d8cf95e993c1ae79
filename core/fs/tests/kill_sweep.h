// One step of file-system work, killed at every one of its writes to the container file in turn:
// before that write, and with that write torn at its first page boundary, as a process killed
// inside it leaves it. After each kill the container is opened and the file system begun again, as
// the next session does, and what every file of the step reads must be a state the step may leave
// (its state before the step, its state after, or a prefix of what it was being given), and fsck.fat
// must find nothing worse than lost clusters and a stale free-cluster hint.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_layer.h"
#include "fs/volume/volume.h"
#include "policy/policy.h"
#include "testing/test_container.h"

namespace kx::kxfs::testing {

// What kx_fs_begin stands up on a container file, without the exports: the container with its
// block device, the volume (whose mount repairs what a killed session left) and the layer above.
class Session {
 public:
  static std::unique_ptr<Session> format(const std::string& path, uint64_t size_bytes, uint32_t block_size);
  static std::unique_ptr<Session> open(const std::string& path);
  // The layer, the volume, the device and the container go down in that order, as kx_fs_end and
  // kx_vault_close take them down.
  ~Session();

  FileSystem& fs() { return *fs_; }

  // Small helpers over the layer that fail the test when the call fails.
  uint64_t open_file(const std::string& path, int flags);
  void write(uint64_t handle, uint64_t offset, const std::vector<uint8_t>& data);
  void close(uint64_t handle);
  void put(const std::string& path, const std::vector<uint8_t>& data);
  uint64_t free_bytes();

 private:
  Session() = default;

  kx::testing::TestDisk disk_;
  policy::Policy policy_;
  std::unique_ptr<Volume> volume_;
  std::unique_ptr<FileSystem> fs_;
};

// What one path may read as after a kill.
struct Shape {
  enum class Kind { Absent, Folder, File, Blocks };
  Kind kind = Kind::Absent;
  std::vector<uint8_t> bytes;  // a file: these bytes, or a prefix of them at least `shortest` long
  size_t shortest = 0;
  // Blocks: a file of bytes.size() bytes, each `unit` of which reads as in `old` or as in `bytes`,
  // or as zeros where the unit lies wholly in [zeros_from, zeros_to).
  std::vector<uint8_t> old;
  size_t unit = 0, zeros_from = 0, zeros_to = 0;

  static Shape absent() { return {}; }
  static Shape folder() { return {Kind::Folder, {}, 0}; }
  static Shape file(std::vector<uint8_t> bytes) {
    const size_t n = bytes.size();
    return {Kind::File, std::move(bytes), n};
  }
  // A file being given `bytes` from `shortest` on: any prefix from there to the end.
  static Shape growing(std::vector<uint8_t> bytes, size_t shortest) { return {Kind::File, std::move(bytes), shortest}; }
  static Shape blockwise(std::vector<uint8_t> old, std::vector<uint8_t> fresh, size_t unit, size_t zeros_from,
                         size_t zeros_to) {
    return {Kind::Blocks, std::move(fresh), 0, std::move(old), unit, zeros_from, zeros_to};
  }
};
// A state the whole step may leave: every path it names, as it reads.
using Outcome = std::map<std::string, Shape>;

// A step of the sweep, made for one block size.
struct SweepStep {
  // Made and synced before the sweep, through a clean session.
  std::function<void(Session&)> setup;
  // When set, killed at every write first; from each state it leaves, the next session repairs it
  // and runs `run`, which is killed at every write again: a second kill after a repair.
  std::function<void(Session&)> first;
  // The step swept. Its calls fail once the kill came, as a dead process's would; it goes on
  // regardless, and the session it ran in is taken down as a dying process leaves it.
  std::function<void(Session&)> run;
  // The states the step may leave; each kill must leave one of them.
  std::vector<Outcome> outcomes;
  uint64_t size_bytes = 8u << 20;
};

struct SweepFigures {
  uint64_t kills = 0;  // kill points swept, torn ones included
  std::vector<uint64_t> outcomes;  // kill points that left each outcome, the first that matched
};

// Sweeps `step` at `block_size` in `dir`; failures are reported through gtest.
SweepFigures sweep(const SweepStep& step, uint32_t block_size, const std::string& dir);

}  // namespace kx::kxfs::testing
