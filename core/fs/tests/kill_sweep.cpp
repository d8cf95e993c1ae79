/*
 * Runs a step's work on copies of a prepared container with a crash armed after a chosen count of
 * writes, then reopens the copy, checks every path the step names against its allowed outcomes and
 * runs fsck.fat on an exported image. sweep formats a start container through Session::format and
 * runs setup; sweep_from then walks the survivor count up from zero, first with the write simply
 * cut and then torn, until a run ends without reaching its kill. When a step has `first`, each
 * kill point of `first` leaves its own container, and the whole sweep of `run` starts again from
 * it.
 */
#include "kill_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "kx.h"
#include "platform/file_faults.h"
#include "testing/block_image.h"
#include "testing/fat_tools.h"
#include "testing/files.h"

namespace kx::kxfs::testing {
namespace {

// Far more writes than any step makes: a sweep that gets here never ends.
constexpr uint64_t kMostWrites = 5000;

// Reports the failure through gtest and returns null, so a factory can end with `return
// failed(...)` and its caller only tests for null.
std::unique_ptr<Session> failed(const std::string& what, const Error& error) {
  ADD_FAILURE() << what << ": " << error.message;
  return nullptr;
}

// What a path reads as, for the messages.
std::string describe(FileSystem& fs, const std::string& path) {
  // A failed lookup reads as "absent" only for NotFound; any other error shows its message
  // instead.
  auto st = fs.getattr(path);
  if (!st.ok()) return st.error().code == Status::NotFound ? "absent" : st.error().message;
  if (st.value().is_dir) return "a folder";
  return "a file of " + std::to_string(st.value().size) + " bytes";
}

// The whole file, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> read_whole(FileSystem& fs, const std::string& path, uint64_t size) {
  // A short read counts as unreadable too: only exactly `size` bytes give a value. The release
  // result is ignored because the read alone decides.
  auto handle = fs.open(path, KX_FS_O_READ, {});
  if (!handle.ok()) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  auto got = fs.read(handle.value(), 0, MutableBytes(bytes.data(), bytes.size()), {});
  (void)fs.release(handle.value());
  if (!got.ok() || got.value() != size) return std::nullopt;
  return bytes;
}

// The file must have exactly the new length, and every `unit`-sized slice, the last one possibly
// shorter, must equal the same slice of `old` or of `bytes`, or be all zeros. Zeros pass only for
// a slice wholly inside [zeros_from, zeros_to): with unit 4096, zeros_from 4096 and zeros_to
// 98304, the slice [0, 4096) can never pass as zeros, while [8192, 12288) can.
bool reads_blockwise(FileSystem& fs, const std::string& path, uint64_t size, const Shape& shape) {
  if (size != shape.bytes.size()) return false;
  const auto bytes = read_whole(fs, path, size);
  if (!bytes) return false;
  for (size_t from = 0; from < size; from += shape.unit) {
    const size_t to = std::min<size_t>(size, from + shape.unit);
    auto unit_of = [&](const std::vector<uint8_t>& v) {
      // Compares the slice [from, to) of `v` with the same slice of what the file read as.
      return std::equal(v.begin() + from, v.begin() + to, bytes->begin() + from);
    };
    const bool zeros = from >= shape.zeros_from && to <= shape.zeros_to &&
                       std::all_of(bytes->begin() + from, bytes->begin() + to, [](uint8_t b) { return b == 0; });
    if (!unit_of(shape.old) && !unit_of(shape.bytes) && !zeros) return false;
  }
  return true;
}

// The checks run in order: a failed getattr matches only Absent, and only when the error is
// NotFound; a folder matches only Folder; Blocks is handed to reads_blockwise. For File, the size
// must lie in [shortest, bytes.size()] and the content must be that prefix: with growing(ys, 0)
// and ys 60000 bytes long, a 4096-byte file passes when it equals the first 4096 bytes of ys.
bool reads_as(FileSystem& fs, const std::string& path, const Shape& shape) {
  auto st = fs.getattr(path);
  if (!st.ok()) return shape.kind == Shape::Kind::Absent && st.error().code == Status::NotFound;
  if (st.value().is_dir) return shape.kind == Shape::Kind::Folder;
  if (shape.kind == Shape::Kind::Blocks) return reads_blockwise(fs, path, st.value().size, shape);
  if (shape.kind != Shape::Kind::File) return false;
  const uint64_t size = st.value().size;
  if (size < shape.shortest || size > shape.bytes.size()) return false;
  const auto bytes = read_whole(fs, path, size);
  return bytes && std::equal(bytes->begin(), bytes->end(), shape.bytes.begin());
}

// Runs `work` on a copy of `from` at `work_path`, the process killed once `survivors` writes to
// the container file went through (with `torn`, the next one torn at its first page boundary).
// True when the kill fell inside the work or inside the end of its session.
bool run_killed(const std::string& from, const std::string& work_path, uint64_t survivors, bool torn,
                const std::function<void(Session&)>& work) {
  // Disarms any fault left from an earlier run before the copy and the open, so the kill can only
  // land in the work or in the session's teardown.
  platform::clear_file_faults();
  const Result<void> copied = kx::testing::copy_sparse(from, work_path);
  if (!copied.ok()) {
    ADD_FAILURE() << copied.error().message;
    return false;
  }
  auto session = Session::open(work_path);
  if (!session) return false;
  // The count is taken after the open, so `survivors` counts only the writes of the work and of
  // the session's teardown.
  const uint64_t before = platform::file_change_count();
  if (torn) {
    platform::inject_torn_crash_after(survivors, platform::Tear::AtFirstPage);
  } else {
    platform::inject_crash_after(survivors);
  }
  work(*session);
  // Taking the session down here runs its destructor, whose writes are counted and can be killed
  // like the work's.
  session.reset();
  // The kill was reached only when more than `survivors` changes were counted. With survivors 3, a
  // run that made just 3 writes gives false, and the sweep stops there.
  const bool cut = platform::file_change_count() > before + survivors;
  platform::clear_file_faults();
  return cut;
}

// What the next session finds: one of the step's outcomes, and a volume fsck.fat finds sound.
void check(const SweepStep& step, const std::string& work_path, const std::string& image, SweepFigures& figures) {
  {
    // The session lives in its own scope so it is closed before the container is opened again
    // read-only for the export.
    auto session = Session::open(work_path);
    if (!session) return;
    FileSystem& fs = session->fs();
    // As a mount does first: what a killed session set aside goes.
    const Result<void> purged = fs.purge_set_aside();
    EXPECT_TRUE(purged.ok()) << purged.error().message;
    bool matched = false;
    // Resizing keeps the counts from earlier kill points and makes room for one counter per
    // outcome.
    figures.outcomes.resize(step.outcomes.size());
    // Outcomes are tried in order, and only the first that matches gets counted.
    for (size_t i = 0; i < step.outcomes.size() && !matched; ++i) {
      bool all = true;
      for (const auto& [path, shape] : step.outcomes[i]) all = all && reads_as(fs, path, shape);
      matched = all;
      figures.outcomes[i] += all;
    }
    if (!matched) {
      std::ostringstream found;
      // The message describes only the paths of the first outcome, which is enough to show what
      // the kill left.
      for (const auto& [path, shape] : step.outcomes.front()) found << "\n  " << path << ": " << describe(fs, path);
      ADD_FAILURE() << "no state the step may leave; found:" << found.str();
    }
  }
  OpenOptions read_only;
  read_only.read_only = true;
  auto disk = kx::testing::TestDisk::open(work_path, read_only);
  ASSERT_TRUE(disk.ok()) << disk.error().message;
  ASSERT_TRUE(kx::testing::export_image(disk.value(), image).ok());
  const fat::testing::FsckFindings fsck = fat::testing::run_fsck(image);
  // A finding outside these kinds (fsck.other), a chain past a file's end or lost clusters each
  // fail the check.
  EXPECT_TRUE(fsck.other.empty() && !fsck.chain_past_end && !fsck.lost_clusters) << fsck.output;
}

// Sweeps `run` from the volume at `from`: every kill point, before the write and torn.
void sweep_from(const SweepStep& step, const std::string& from, const std::string& dir, SweepFigures& figures) {
  // Every kill point reuses the same work container and image; run_killed copies `from` over the
  // container afresh each time.
  const std::string work = dir + "/work.vault", image = dir + "/work.img";
  for (const bool torn : {false, true}) {
    for (uint64_t survivors = 0; survivors < kMostWrites; ++survivors) {
      SCOPED_TRACE(::testing::Message() << "killed " << (torn ? "inside" : "before") << " write " << survivors + 1);
      const bool cut = run_killed(from, work, survivors, torn, step.run);
      ++figures.kills;
      check(step, work, image, figures);
      // Stops at the first failure, or once a run finished without reaching its kill, since a
      // higher survivor count would only repeat that whole run.
      if (::testing::Test::HasFailure() || !cut) break;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

std::unique_ptr<Session> Session::format(const std::string& path, uint64_t size_bytes, uint32_t block_size) {
  auto disk = kx::testing::TestDisk::create(path, kx::testing::light_create_params(size_bytes, block_size));
  if (!disk.ok()) return failed("create " + path, disk.error());
  // The constructor is private, so the factory uses new rather than make_unique.
  std::unique_ptr<Session> session(new Session);
  session->disk_ = std::move(disk).value();
  auto volume = Volume::format(session->disk_.device(), "SWEEP");
  if (!volume.ok()) return failed("format", volume.error());
  session->volume_ = std::move(volume).value();
  // The layer is built on the volume and the policy, so those two must outlive it; the destructor
  // takes it down first.
  session->fs_ = std::make_unique<FileSystem>(*session->volume_, session->policy_);
  return session;
}

std::unique_ptr<Session> Session::open(const std::string& path) {
  auto disk = kx::testing::TestDisk::open(path);
  if (!disk.ok()) return failed("open " + path, disk.error());
  std::unique_ptr<Session> session(new Session);
  session->disk_ = std::move(disk).value();
  auto volume = Volume::mount(session->disk_.device());
  if (!volume.ok()) return failed("mount", volume.error());
  session->volume_ = std::move(volume).value();
  session->fs_ = std::make_unique<FileSystem>(*session->volume_, session->policy_);
  return session;
}

// The layer goes before the volume it was built on, and the volume before the device and the
// container under it.
Session::~Session() {
  fs_.reset();
  volume_.reset();
  disk_.close();
}

// A handle of 0 means the open failed; the failure has already been recorded in the test.
uint64_t Session::open_file(const std::string& path, int flags) {
  auto handle = fs_->open(path, flags, {});
  EXPECT_TRUE(handle.ok()) << path << ": " << handle.error().message;
  return handle.ok() ? handle.value() : 0;
}

// A write that succeeds but writes fewer bytes than given fails the test as well.
void Session::write(uint64_t handle, uint64_t offset, const std::vector<uint8_t>& data) {
  auto done = fs_->write(handle, offset, ByteView(data.data(), data.size()));
  EXPECT_TRUE(done.ok() && done.value() == data.size()) << (done.ok() ? "short write" : done.error().message);
}

void Session::close(uint64_t handle) {
  const Result<void> closed = fs_->release(handle);
  EXPECT_TRUE(closed.ok()) << closed.error().message;
}

// TRUNCATE makes put replace a file that already exists rather than write over its head.
void Session::put(const std::string& path, const std::vector<uint8_t>& data) {
  const uint64_t handle = open_file(path, KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_TRUNCATE);
  write(handle, 0, data);
  close(handle);
}

// Gives 0 when statfs fails, after recording the failure.
uint64_t Session::free_bytes() {
  auto stats = fs_->statfs();
  EXPECT_TRUE(stats.ok()) << stats.error().message;
  return stats.ok() ? stats.value().free_bytes : 0;
}

// The start session sits in its own scope, so the start container is closed before any copy of it
// is made. A failed setup ends the sweep with empty figures.
SweepFigures sweep(const SweepStep& step, uint32_t block_size, const std::string& dir) {
  SweepFigures figures;
  const std::string start = dir + "/start.vault";
  {
    auto session = Session::format(start, step.size_bytes, block_size);
    if (!session) return figures;
    step.setup(*session);
    if (::testing::Test::HasFailure()) return figures;
  }
  if (!step.first) {
    sweep_from(step, start, dir, figures);
    return figures;
  }
  // A kill inside `first`; then the next session, which repairs what it left, runs `run` and is
  // killed in turn.
  const std::string killed = dir + "/killed.vault";
  // Figures add up across every state that `first` leaves, so kills counts each kill of `run` from
  // each such state.
  for (uint64_t survivors = 0; survivors < kMostWrites; ++survivors) {
    SCOPED_TRACE(::testing::Message() << "first killed before write " << survivors + 1);
    // `first` is only killed before a write, never torn; `run` from each of the states it leaves
    // is swept both ways.
    const bool cut = run_killed(start, killed, survivors, false, step.first);
    sweep_from(step, killed, dir, figures);
    if (::testing::Test::HasFailure() || !cut) break;
  }
  return figures;
}

}  // namespace kx::kxfs::testing
