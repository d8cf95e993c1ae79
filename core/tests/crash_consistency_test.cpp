// A process writing files through kx_fs is killed with SIGKILL at random moments, or dies inside
// a random one of its writes to the container file, which the failing file layer tears; each time
// the test opens what it left and checks what the design promises after a crash: the container opens,
// a writable open makes both header copies the same and continues the counter past every record,
// the file system begins, every folder lists, files the interrupted segment did not touch read
// back as the last sync left them, so do the bytes it writes into a file without replacing them,
// and fsck.fat finds nothing worse than lost clusters and a stale free-cluster hint: no chain goes
// on past the end of its file once the file system began again.
//
// Records are rewritten in place, so a kill inside a record's write tears it. The writable open
// repairs every torn record from the reserve's journal, and the bitmap, which the killed process
// could not bring up to date, is rebuilt: once the vault is closed again no record fails and the
// bitmap says which blocks hold records. The test counts the torn records it found.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <thread>

#include "crash_scan.h"
#include "crash_workload.h"
#include "fs_fixture.h"
#include "raw_container.h"
#include "testing/fat_tools.h"
#include "testing/files.h"

namespace kx {
namespace {

using crash::Tree;
using Clock = std::chrono::steady_clock;

struct Geometry {
  const char* name;
  uint64_t size_bytes;
  uint32_t block_size;
  uint32_t fat_bits;
};

// The format picks the FAT type by the cluster count; clusters are one block here.
constexpr Geometry kGeometries[] = {
    {"FAT12, 16 KiB blocks", 16u << 20, 16384, 12},
    {"FAT16, 4 KiB blocks", 32u << 20, 4096, 16},
    {"FAT32, 4 KiB blocks", 272u << 20, 4096, 32},
};

#if defined(__SANITIZE_ADDRESS__)
constexpr auto kBudget = std::chrono::seconds(15);
constexpr int kMaxPoints = 60;
#else
constexpr auto kBudget = std::chrono::seconds(20);
constexpr int kMaxPoints = 400;
#endif
constexpr uint32_t kSegments = 24;               // segments a child plays when nothing stops it
constexpr uint32_t kCaches[] = {8, 16, 64, 0};   // block-device caches: tiny ones evict mid-operation
constexpr uint64_t kRecordsPerHeaderWrite = 4096;

// What a file reads back as.
struct ReadBack {
  enum class State { Missing, Content, Unreadable } state = State::Missing;
  std::string bytes;  // Content: the file; Unreadable: the error
  bool operator==(const ReadBack&) const = default;
};

ReadBack expected_in(const Tree& tree, const std::string& path) {
  auto found = tree.find(path);
  if (found == tree.end()) return {};
  return {ReadBack::State::Content, found->second};
}

ReadBack read_back(kx_fs* fs, const std::string& path) {
  auto unreadable = [] { return ReadBack{ReadBack::State::Unreadable, kx_last_error_message()}; };
  kx_fs_stat st{};
  const int stat = kx_fs_getattr(fs, path.c_str(), nullptr, &st);
  if (stat == static_cast<int>(Status::NotFound)) return {};
  if (stat != 0) return unreadable();
  uint64_t handle = 0;
  if (kx_fs_open(fs, path.c_str(), KX_FS_O_READ, nullptr, &handle) != 0) return unreadable();
  std::string bytes(st.size, '\0');
  size_t done = 0;
  const int read = kx_fs_read(fs, handle, 0, bytes.data(), bytes.size(), nullptr, &done);
  ReadBack result = read == 0 && done == st.size ? ReadBack{ReadBack::State::Content, bytes} : unreadable();
  kx_fs_release(fs, handle);
  return result;
}

std::string describe(const ReadBack& r) {
  switch (r.state) {
    case ReadBack::State::Missing:
      return "no file";
    case ReadBack::State::Content:
      return std::to_string(r.bytes.size()) + " bytes";
    case ReadBack::State::Unreadable:
      return "unreadable (" + r.bytes + ")";
  }
  return "";
}

// Names a folder may list: the workload's files and folders directly inside it.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  auto add_child = [&](const std::string& path) {
    const size_t slash = path.rfind('/');
    if ((slash == 0 ? "/" : path.substr(0, slash)) == folder) names.insert(path.substr(slash + 1));
  };
  for (const std::string& path : crash::file_paths()) add_child(path);
  for (const std::string& path : crash::folders()) add_child(path);
  return names;
}

// The figures the test prints: how often a kill tore a record, and what the reopen made of it.
struct Figures {
  int points = 0, finished = 0, killed_opening = 0, cut_short = 0;
  int torn_points = 0, torn_data_records = 0, torn_bitmap_records = 0, recovered_records = 0;
  int lost_clusters = 0, stale_free_count = 0, stale_bitmap = 0;
  int touched_old = 0, touched_new = 0, touched_other = 0, touched_unreadable = 0;

  void print(std::ostream& out) const {
    out << "kill points: " << points << " (" << killed_opening << " while opening the vault, " << cut_short
        << " a write torn by the file layer, " << finished << " finished before the kill)\n"
        << "points that tore a record: " << torn_points << " (" << torn_data_records << " data records, "
        << torn_bitmap_records << " bitmap records); data records whole again after the reopen: "
        << recovered_records << "\n"
        << "fsck.fat: lost clusters at " << lost_clusters << " points, a stale free-cluster hint at "
        << stale_free_count << "\n"
        << "allocation bitmap stale as the kill left it at " << stale_bitmap << " points\n"
        << "files the interrupted segment touched: " << touched_old << " as before it, " << touched_new
        << " as after it, " << touched_other << " in between, " << touched_unreadable << " unreadable\n";
  }
};

struct Template {
  Geometry geometry;
  std::string path;
  SecureBytes master_key;
  // Measured on this template: opening the vault and beginning its file system, then the workload,
  // and the changes to the file the workload makes.
  Clock::duration open_time{}, work_time{};
  uint32_t work_changes = 0;
};

// When the player dies: not at all, while it opens the vault, during the workload after the given
// fraction of the phase's measured length, or inside the workload's change to the file at that
// fraction of the changes it makes, which the file layer tears (a kill rarely lands inside a write,
// and this one always does).
struct Kill {
  enum class Phase { Never, Opening, Working, InsideAWrite } phase = Phase::Never;
  double fraction = 0;
};

class CrashConsistencyTest : public FsTest {
 protected:
  Template make_template(const Geometry& g) {
    Template t{g, scratch_.file(std::to_string(g.fat_bits) + ".vault"), {}, {}, {}, 0};
    kx_create_params params = light_params();
    params.size_bytes = g.size_bytes;
    params.block_size = g.block_size;
    std::string password = kPassword;
    kx_vault* vault = nullptr;
    EXPECT_EQ(kx_vault_create(t.path.c_str(), password.data(), password.size(), &params, &vault), 0)
        << kx_last_error_message();
    VaultPtr owned = adopt(vault);
    FsPtr fs = begin(vault);
    kx_fs_volume_info info{};
    EXPECT_EQ(kx_fs_statfs(fs.get(), &info), 0);
    EXPECT_EQ(info.fat_bits, g.fat_bits) << g.name;
    auto written = crash::write_tree(fs.get(), crash::initial_tree());
    EXPECT_FALSE(written) << *written;
    fs.reset();
    owned.reset();
    t.master_key = raw::master_key(t.path, kPassword);
    return t;
  }

  struct Outcome {
    uint32_t synced = 0;  // segments the player reported synced
    bool killed = false;  // by SIGKILL, or the file layer's torn write
  };

  // Plays the workload of `seed` on a copy of the template, killing the player as `kill` says.
  Outcome play(Template& t, uint64_t seed, uint32_t cache, Kill kill) {
    Outcome outcome;
    EXPECT_TRUE(testing::copy_sparse(t.path, vault_).ok());
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("pipe failed");
    const uint64_t cut_at =
        kill.phase == Kill::Phase::InsideAWrite ? 1 + static_cast<uint64_t>(kill.fraction * t.work_changes) : 0;
    const std::vector<std::string> args = {KX_CRASH_PLAYER,       vault_,
                                           kPassword,             std::to_string(seed),
                                           std::to_string(cache), std::to_string(kSegments),
                                           std::to_string(cut_at), std::to_string(report[1])};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      close(report[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(report[1]);
    auto into = [](Clock::duration phase, double fraction) {
      return std::chrono::duration_cast<Clock::duration>(phase * fraction);
    };
    Clock::time_point working = start;
    if (kill.phase == Kill::Phase::Opening) {
      std::this_thread::sleep_until(start + into(t.open_time, kill.fraction));
      ::kill(child, SIGKILL);
    } else {
      // The player reports 0 once its file system has begun.
      const bool ready = read(report[0], &outcome.synced, sizeof outcome.synced) == sizeof outcome.synced;
      working = Clock::now();
      if (kill.phase == Kill::Phase::Working && ready) {
        std::this_thread::sleep_until(working + into(t.work_time, kill.fraction));
        ::kill(child, SIGKILL);
      }
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
    const Clock::time_point ended = Clock::now();
    uint32_t changes = 0;
    for (uint32_t n = 0; read(report[0], &n, sizeof n) == sizeof n;)
      (n & crash::kChangesReport ? changes : outcome.synced) = n & ~crash::kChangesReport;
    close(report[0]);
    const bool cut_short = cut_at != 0 && WIFEXITED(status) && WEXITSTATUS(status) == crash::kCutShort;
    outcome.killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || cut_short;
    EXPECT_TRUE(outcome.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the player failed: status " << status;
    if (cut_short) ++figures_.cut_short;
    // A whole run measures the phases; one that outran its kill shows they take less time now.
    if (!outcome.killed && kill.phase != Kill::Phase::Opening) {
      t.open_time = working - start;
      t.work_time = ended - working;
      t.work_changes = changes;
    }
    return outcome;
  }

  // Plays one workload, killing the player as `kill` says, then checks what it left and adds to
  // the figures.
  void run_point(Template& t, uint64_t seed, uint32_t cache, Kill kill) {
    SCOPED_TRACE(::testing::Message() << t.geometry.name << ", seed " << seed << ", cache " << cache << ", kill "
                                      << static_cast<int>(kill.phase) << " at " << kill.fraction);
    const Outcome outcome = play(t, seed, cache, kill);
    if (HasFailure()) return;
    ++figures_.points;
    if (!outcome.killed) ++figures_.finished;
    if (kill.phase == Kill::Phase::Opening) ++figures_.killed_opening;

    // The files at the last completed sync, and what the segment after it touches.
    Tree before = crash::initial_tree();
    crash::Workload workload(seed);
    for (uint32_t i = 0; i < outcome.synced; ++i) crash::apply_segment(workload.next(before), before);
    crash::Segment interrupted;
    if (outcome.synced < kSegments) interrupted = workload.next(before);
    Tree after = before;
    crash::apply_segment(interrupted, after);
    SCOPED_TRACE(::testing::Message() << outcome.synced << " segments synced; the next one:\n"
                                      << crash::describe(interrupted));

    const crash::Scan scan = crash::scan_container(vault_, t.master_key, image_);
    if (scan.torn()) {
      ++figures_.torn_points;
      figures_.torn_data_records += static_cast<int>(scan.torn_data.size());
      figures_.torn_bitmap_records += static_cast<int>(scan.torn_meta.size());
    }
    if (scan.stale_bitmap_bits > 0) ++figures_.stale_bitmap;
    EXPECT_LE(scan.max_record_counter, scan.max_stored_counter + kRecordsPerHeaderWrite)
        << "more records written since the last header write than the counter's reserve covers";

    std::string password = kPassword;
    kx_vault* vault = nullptr;
    ASSERT_EQ(kx_vault_open(vault_.c_str(), password.data(), password.size(), nullptr, &vault), 0)
        << kx_last_error_message();
    VaultPtr open = adopt(vault);
    const raw::Image copy_a = raw::read_copy(vault_, raw::A);
    EXPECT_EQ(copy_a, raw::read_copy(vault_, raw::B)) << "a writable open leaves the header copies different";
    auto body = raw::open_body(copy_a, t.master_key);
    ASSERT_TRUE(body);
    EXPECT_GT(body->write_counter, scan.max_record_counter) << "the counter goes on below a record's counter";

    kx_fs* fs = nullptr;
    ASSERT_EQ(kx_fs_begin(open.get(), nullptr, &fs), 0) << "the file system does not begin: " << kx_last_error_message();
    {
      FsPtr owned(fs, &kx_fs_end);
      check_files(fs, before, after, interrupted);
      check_listings(fs);
    }
    open.reset();

    // What the reopen left, closed cleanly again: every record opens and the bitmap is right.
    const crash::Scan reopened = crash::scan_container(vault_, t.master_key, image_);
    EXPECT_TRUE(reopened.torn_data.empty()) << reopened.torn_data.size() << " data records still fail, the first "
                                            << (reopened.torn_data.empty() ? 0 : reopened.torn_data.front());
    EXPECT_TRUE(reopened.torn_meta.empty()) << "a bitmap record still fails";
    EXPECT_EQ(reopened.stale_bitmap_bits, 0u) << "the bitmap was not rebuilt";
    figures_.recovered_records +=
        static_cast<int>(scan.torn_data.size()) - std::min(static_cast<int>(reopened.torn_data.size()),
                                                           static_cast<int>(scan.torn_data.size()));

    const fat::testing::FsckFindings fsck = fat::testing::run_fsck(image_);
    figures_.lost_clusters += fsck.lost_clusters;
    figures_.stale_free_count += fsck.free_count;
    EXPECT_TRUE(fsck.other.empty()) << "fsck.fat finds more than lost clusters:\n" << fsck.output;
    EXPECT_FALSE(fsck.chain_past_end) << "the reopen left clusters past the end of a file:\n" << fsck.output;
    if (!outcome.killed) {
      EXPECT_TRUE(fat::testing::fsck_finds_nothing(image_)) << "after a clean close";
    }
  }

  // Files the interrupted segment did not touch read as the last sync left them; those it touched
  // are counted by what they read as, and the bytes it writes into them without replacing them
  // leaves as they were.
  void check_files(kx_fs* fs, const Tree& before, const Tree& after, const crash::Segment& interrupted) {
    const std::set<std::string> touched = crash::touched(interrupted);
    for (const std::string& path : crash::file_paths()) {
      const ReadBack got = read_back(fs, path);
      const ReadBack was = expected_in(before, path), will_be = expected_in(after, path);
      if (!touched.count(path)) {
        EXPECT_EQ(got, was) << path << " was not touched since the last sync, but reads as " << describe(got)
                            << " instead of " << describe(was);
        continue;
      }
      if (got.state == ReadBack::State::Unreadable) {
        ++figures_.touched_unreadable;
        continue;
      }
      ++(got == was ? figures_.touched_old : got == will_be ? figures_.touched_new : figures_.touched_other);
      if (was.state == ReadBack::State::Content) check_kept_bytes(interrupted, path, was.bytes, got);
    }
  }

  // The bytes of a file that the interrupted segment only wrote into, appended to or cut, which
  // none of its writes reached, read as the last sync left them.
  void check_kept_bytes(const crash::Segment& interrupted, const std::string& path, const std::string& synced,
                        const ReadBack& got) {
    const auto kept = crash::kept_bytes(interrupted, path, synced.size());
    if (!kept) return;
    for (size_t i = 0; i < kept->size(); ++i) {
      if (!(*kept)[i] || (got.state == ReadBack::State::Content && i < got.bytes.size() && got.bytes[i] == synced[i]))
        continue;
      ADD_FAILURE() << path << ": byte " << i << ", which the interrupted segment does not write, is no longer as "
                    << "synced (" << describe(got) << ")";
      return;
    }
  }

  // Every folder lists, and only names the workload uses.
  void check_listings(kx_fs* fs) {
    std::vector<std::string> folders = crash::folders();
    folders.push_back("/");
    for (const std::string& folder : folders) {
      std::vector<std::string> listed;
      const int status = kx_fs_readdir(
          fs, folder.c_str(), nullptr,
          [](void* user, const char* name, const kx_fs_stat*) {
            static_cast<std::vector<std::string>*>(user)->push_back(name);
          },
          &listed);
      EXPECT_EQ(status, 0) << folder << " does not list: " << kx_last_error_message();
      const std::set<std::string> known = names_in(folder);
      for (const std::string& name : listed)
        EXPECT_EQ(known.count(name), 1u) << folder << " lists an unknown entry \"" << name << "\"";
    }
  }

  testing::TempDir scratch_{testing::memory_backed_base()};
  std::string vault_ = scratch_.file("killed.vault");
  std::string image_ = scratch_.file("killed.img");
  Figures figures_;
};

TEST_F(CrashConsistencyTest, KilledWriterLeavesWhatTheLastSyncPromised) {
  if (!fat::testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  const char* given = std::getenv("KX_CRASH_SEED");
  const uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  std::cout << "crash test seed " << seed << " (KX_CRASH_SEED=" << seed << " draws the same workloads and delays)\n";
  std::mt19937_64 rng(seed);

  std::vector<Template> templates;
  for (const Geometry& g : kGeometries) {
    templates.push_back(make_template(g));
    // A whole workload with no kill: every file as the model says, and a clean volume.
    run_point(templates.back(), rng(), 0, Kill{});
    if (HasFailure()) return;
  }

  const Clock::time_point deadline = Clock::now() + kBudget;
  for (int i = 0; i < kMaxPoints && Clock::now() < deadline && !HasFailure(); ++i) {
    Template& t = templates[i % templates.size()];
    const uint64_t point_seed = rng();
    const uint32_t cache = kCaches[rng() % std::size(kCaches)];
    // One kill in ten lands while the vault opens, where the header copies are written; of the
    // rest, half inside a write.
    const uint64_t draw = rng() % 10;
    const Kill::Phase phase = draw == 0   ? Kill::Phase::Opening
                              : draw <= 4 ? Kill::Phase::InsideAWrite
                                          : Kill::Phase::Working;
    run_point(t, point_seed, cache, Kill{phase, std::uniform_real_distribution<double>(0, 1)(rng)});
  }
  figures_.print(std::cout);
  EXPECT_GT(figures_.points - figures_.finished - figures_.killed_opening, 0)
      << "no kill landed inside a workload";
}

}  // namespace
}  // namespace kx
