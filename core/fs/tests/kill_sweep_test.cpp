// The kill sweep (kill_sweep.h) over a table of steps, at 4 KiB, 16 KiB and 64 KiB blocks: the
// test command sweeps every step at 4 KiB and 16 KiB; KX_SWEEP=full adds 64 KiB blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_disk.h"
#include "kill_sweep.h"
#include "kx.h"
#include "testing/fat_tools.h"
#include "testing/temp_dir.h"

namespace kx::kxfs::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using fat::testing::pattern;

Bytes filled(size_t n, char c) { return Bytes(n, static_cast<uint8_t>(c)); }
Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes head(const Bytes& a, size_t n) { return Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n)); }

// The swept work's calls: once the kill came each fails, as a dead process's would, and the work
// goes on regardless.
class Work {
 public:
  explicit Work(Session& session) : fs_(session.fs()) {}
  uint64_t open(const std::string& path, int flags) {
    auto handle = fs_.open(path, flags, {});
    return handle.ok() ? handle.value() : 0;
  }
  uint64_t create(const std::string& path) { return open(path, KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_TRUNCATE); }
  void write(uint64_t handle, uint64_t offset, const Bytes& data) {
    (void)fs_.write(handle, offset, ByteView(data.data(), data.size()));
  }
  void truncate(uint64_t handle, uint64_t size) { (void)fs_.truncate(handle, size); }
  void fsync(uint64_t handle) { (void)fs_.fsync(handle); }
  void close(uint64_t handle) { (void)fs_.release(handle); }
  void sync() { (void)fs_.sync(); }
  void unlink(const std::string& path) { (void)fs_.unlink(path); }
  void mkdir(const std::string& path) { (void)fs_.mkdir(path); }
  void rmdir(const std::string& path) { (void)fs_.rmdir(path); }
  void rename(const std::string& from, const std::string& to) { (void)fs_.rename(from, to); }
  // As the mount does when a program removes a file others hold: the name goes at once, the file
  // at the last close.
  void unlink_held(const std::string& path) {
    const uint64_t held = open(path, KX_FS_O_READ);
    std::string kept;
    (void)fs_.set_aside(path, kept);
    sync();
    close(held);
    if (!kept.empty()) unlink(kept);
  }
  // As the mount does when a program renames over a file another holds open.
  void rename_over_held(const std::string& from, const std::string& to) {
    const uint64_t held = open(to, KX_FS_O_READ);
    std::string kept;
    (void)fs_.rename_setting_aside(from, to, kept);
    sync();
    close(held);
    if (!kept.empty()) unlink(kept);
  }

 private:
  FileSystem& fs_;
};

// A small file no step touches: every state must keep it.
const Bytes& kept_bytes() {
  static const Bytes bytes = pattern(9000, 99);
  return bytes;
}
constexpr char kKept[] = "/keep.txt";

struct NamedStep {
  const char* name;
  SweepStep (*make)(uint32_t block_size);
  bool small_blocks_only = false;  // needs a FAT block boundary among few clusters
};
void PrintTo(const NamedStep& step, std::ostream* os) { *os << step.name; }

// Adds the file no step touches to the setup and to every outcome.
SweepStep keeping(SweepStep step) {
  auto setup = std::move(step.setup);
  step.setup = [setup](Session& s) {
    s.put(kKept, kept_bytes());
    if (setup) setup(s);
  };
  for (Outcome& outcome : step.outcomes) outcome[kKept] = Shape::file(kept_bytes());
  return step;
}

// Empty files whose names fill whole device blocks of a folder: each takes a long-name entry and a
// short one, and no cluster.
std::string numbered(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "entry-%03d.txt", i);
  return name;
}
void fill_folder(Session& s, const std::string& folder, int names) {
  for (int i = 0; i < names; ++i) s.put(folder + "/" + numbered(i), {});
}

// A file made where a removed one was, on a volume so full that the new file takes the removed
// one's clusters; with or without a sync between the removal and the new file.
SweepStep new_file_after_unlink(uint32_t block_size, bool sync_between) {
  const Bytes xs = filled(60000, 'X'), ys = filled(60000, 'Y');
  SweepStep step;
  step.setup = [=](Session& s) {
    s.put("/x.bin", xs);
    const uint64_t room = (xs.size() + block_size - 1) / block_size * block_size + block_size;
    s.put("/filler.bin", filled(s.free_bytes() - room, 'F'));
  };
  step.run = [=](Session& s) {
    Work w(s);
    w.unlink("/x.bin");
    if (sync_between) w.sync();
    const uint64_t y = w.create("/y.bin");
    w.write(y, 0, ys);
    w.fsync(y);
    w.close(y);
  };
  step.outcomes = {{{"/x.bin", Shape::file(xs)}, {"/y.bin", Shape::absent()}},
                   {{"/x.bin", Shape::absent()}, {"/y.bin", Shape::absent()}},
                   {{"/x.bin", Shape::absent()}, {"/y.bin", Shape::growing(ys, 0)}}};
  return step;
}

// Work on one file that held `old`, through a handle open for writing; the file may end as each of
// `shapes`.
SweepStep on_one_file(const Bytes& old, const std::function<void(Work&, uint64_t)>& work, std::vector<Shape> shapes) {
  SweepStep step;
  step.setup = [=](Session& s) { s.put("/f.bin", old); };
  step.run = [=](Session& s) {
    Work w(s);
    const uint64_t f = w.open("/f.bin", KX_FS_O_WRITE);
    work(w, f);
    w.close(f);
  };
  for (Shape& shape : shapes) step.outcomes.push_back({{"/f.bin", std::move(shape)}});
  return step;
}

// A new version of a file renamed over it, the way programs save; with `held`, while another
// program holds the file open; with `many_names`, in a folder whose names fill several blocks, and
// under a long name.
SweepStep rename_over(bool held, bool many_names) {
  const Bytes old = pattern(30000, 10), fresh = pattern(20000, 11);
  const std::string folder = many_names ? "/many" : "";
  const std::string target = folder + (many_names ? "/the target, under a long name" : "/target");
  const std::string from = folder + "/the new version of the target.tmp";
  SweepStep step;
  step.setup = [=](Session& s) {
    if (many_names) {
      ASSERT_TRUE(s.fs().mkdir(folder).ok());
    }
    s.put(target, old);
    if (many_names) fill_folder(s, folder, 150);
    s.put(from, fresh);
  };
  step.run = [=](Session& s) {
    Work w(s);
    if (held) {
      w.rename_over_held(from, target);
    } else {
      w.rename(from, target);
      w.sync();
    }
  };
  step.outcomes = {{{target, Shape::file(old)}, {from, Shape::file(fresh)}},
                   {{target, Shape::file(fresh)}, {from, Shape::absent()}}};
  return step;
}

// Fills the root until it has no entry left: names of 106 characters, ten entries each, then short
// ones.
void fill_root(Session& s) {
  for (const bool long_names : {true, false}) {
    for (int i = 0;; ++i) {
      const std::string name = long_names ? "/" + std::string(100, 'r') + std::to_string(100000 + i) : "/R" + std::to_string(i);
      auto handle = s.fs().open(name, KX_FS_O_WRITE | KX_FS_O_CREATE, {});
      if (!handle.ok()) break;
      s.close(handle.value());
    }
  }
  ASSERT_FALSE(s.fs().open("/X", KX_FS_O_WRITE | KX_FS_O_CREATE, {}).ok()) << "the root is full";
}

// A held file removed and another renamed over, with the root too full for the folder of files
// removed while open: they lose their entries and live on until their last close.
SweepStep held_files_with_a_full_root() {
  const Bytes held = pattern(20000, 30), old = pattern(30000, 31), fresh = pattern(10000, 32);
  SweepStep step;
  step.setup = [=](Session& s) {
    ASSERT_TRUE(s.fs().mkdir("/d").ok());
    s.put("/d/held.bin", held);
    s.put("/d/target", old);
    s.put("/d/new", fresh);
    fill_root(s);
  };
  step.run = [](Session& s) {
    Work w(s);
    w.unlink_held("/d/held.bin");
    w.rename_over_held("/d/new", "/d/target");
  };
  step.outcomes = {
      {{"/d/held.bin", Shape::file(held)}, {"/d/target", Shape::file(old)}, {"/d/new", Shape::file(fresh)}},
      {{"/d/held.bin", Shape::absent()}, {"/d/target", Shape::file(old)}, {"/d/new", Shape::file(fresh)}},
      {{"/d/held.bin", Shape::absent()}, {"/d/target", Shape::file(fresh)}, {"/d/new", Shape::absent()}}};
  return step;
}

// The names that fill the first cluster of a folder whole beside its dot entries, at one block a
// cluster: each takes a long-name entry and a short one.
int names_filling_a_cluster(uint32_t block_size) { return static_cast<int>((block_size / 32 - 2) / 2); }

// The folder /a/d, holding a file, moved to `to`, in a folder `make_target` makes.
SweepStep folder_moved(const std::function<void(Session&)>& make_target, const std::string& to) {
  const Bytes data = pattern(20000, 16);
  SweepStep step;
  step.setup = [=](Session& s) {
    ASSERT_TRUE(s.fs().mkdir("/a").ok());
    ASSERT_TRUE(s.fs().mkdir("/a/d").ok());
    s.put("/a/d/f.bin", data);
    make_target(s);
  };
  step.run = [=](Session& s) {
    Work w(s);
    w.rename("/a/d", to);
    w.sync();
  };
  step.outcomes = {{{"/a/d/f.bin", Shape::file(data)}, {to, Shape::absent()}},
                   {{"/a/d", Shape::absent()}, {to + "/f.bin", Shape::file(data)}}};
  return step;
}

// The file `from`, holding `data`, renamed to `to`; `setup` makes the folders and the file.
SweepStep file_renamed(const std::string& from, const std::string& to, const Bytes& data,
                       std::function<void(Session&)> setup) {
  SweepStep step;
  step.setup = std::move(setup);
  step.run = [=](Session& s) {
    Work w(s);
    w.rename(from, to);
    w.sync();
  };
  step.outcomes = {{{from, Shape::file(data)}, {to, Shape::absent()}},
                   {{from, Shape::absent()}, {to, Shape::file(data)}}};
  return step;
}

// A file moved into a folder whose first cluster its names fill, which must grow for it.
SweepStep file_into_a_full_folder(uint32_t block_size, uint64_t size_bytes) {
  const Bytes data = pattern(20000, 17);
  SweepStep step = file_renamed("/a/f.bin", "/full/f.bin", data, [=](Session& s) {
    ASSERT_TRUE(s.fs().mkdir("/a").ok());
    ASSERT_TRUE(s.fs().mkdir("/full").ok());
    auto stats = s.fs().statfs();
    ASSERT_TRUE(stats.ok());
    ASSERT_GT(stats.value().total_bytes / block_size, 65524u) << "not FAT32";
    s.put("/a/f.bin", data);
    fill_folder(s, "/full", names_filling_a_cluster(block_size));
  });
  step.size_bytes = size_bytes;
  return step;
}

const NamedStep kSteps[] = {
    {"NewFileAfterUnlinkNearlyFull", [](uint32_t b) { return new_file_after_unlink(b, false); }},
    {"NewFileAfterUnlinkAndSyncNearlyFull", [](uint32_t b) { return new_file_after_unlink(b, true); }},
    {"AppendAfterACut",
     [](uint32_t) {
       const Bytes old = pattern(200000, 2), more = pattern(70000, 3);
       return on_one_file(
           old,
           [=](Work& w, uint64_t f) {
             w.truncate(f, 5000);
             w.fsync(f);
             w.write(f, 5000, more);
             w.fsync(f);
           },
           {Shape::file(old), Shape::growing(joined(head(old, 5000), more), 5000)});
     }},
    {"Appends",
     [](uint32_t) {
       const Bytes first = pattern(10000, 4);
       Bytes whole = first;
       for (uint32_t i = 0; i < 4; ++i) whole = joined(whole, pattern(25000, 10 + i));
       return on_one_file(
           first,
           [=](Work& w, uint64_t f) {
             for (size_t at = first.size(); at < whole.size(); at += 25000) {
               w.write(f, at, Bytes(whole.begin() + static_cast<std::ptrdiff_t>(at),
                                    whole.begin() + static_cast<std::ptrdiff_t>(at + 25000)));
               w.fsync(f);
             }
           },
           {Shape::growing(whole, first.size())});
     }},
    {"TruncateDown",
     [](uint32_t) {
       const Bytes old = pattern(200000, 5);
       return on_one_file(
           old,
           [](Work& w, uint64_t f) {
             w.truncate(f, 30000);
             w.fsync(f);
           },
           {Shape::file(old), Shape::file(head(old, 30000))});
     }},
    {"TruncateUp",
     [](uint32_t) {
       const Bytes old = pattern(5000, 6);
       return on_one_file(
           old,
           [](Work& w, uint64_t f) {
             w.truncate(f, 100000);
             w.fsync(f);
           },
           {Shape::growing(joined(old, Bytes(95000, 0)), old.size())});
     }},
    {"NewFolderWithAFile",
     [](uint32_t) {
       const Bytes data = pattern(30000, 7);
       SweepStep step;
       step.run = [=](Session& s) {
         Work w(s);
         w.mkdir("/new");
         const uint64_t f = w.create("/new/f.bin");
         w.write(f, 0, data);
         w.close(f);
         w.sync();
       };
       step.outcomes = {{{"/new", Shape::absent()}},
                        {{"/new", Shape::folder()}, {"/new/f.bin", Shape::absent()}},
                        {{"/new", Shape::folder()}, {"/new/f.bin", Shape::growing(data, 0)}}};
       return step;
     }},
    {"Mkdir",
     [](uint32_t) {
       SweepStep step;
       step.run = [](Session& s) {
         Work w(s);
         w.mkdir("/d");
         w.sync();
       };
       step.outcomes = {{{"/d", Shape::absent()}}, {{"/d", Shape::folder()}}};
       return step;
     }},
    {"Rmdir",
     [](uint32_t) {
       SweepStep step;
       step.setup = [](Session& s) { ASSERT_TRUE(s.fs().mkdir("/d").ok()); };
       step.run = [](Session& s) {
         Work w(s);
         w.rmdir("/d");
         w.sync();
       };
       step.outcomes = {{{"/d", Shape::folder()}}, {{"/d", Shape::absent()}}};
       return step;
     }},
    {"CreateInAFullFolder",
     [](uint32_t b) {
       const Bytes data = pattern(5000, 8);
       // The dot entries and two entries a name take the folder's first cluster whole.
       const int names = static_cast<int>((b / 32 - 2) / 2);
       SweepStep step;
       step.setup = [=](Session& s) {
         ASSERT_TRUE(s.fs().mkdir("/full").ok());
         fill_folder(s, "/full", names);
       };
       step.run = [=](Session& s) {
         Work w(s);
         const uint64_t f = w.create("/full/one more file.bin");
         w.write(f, 0, data);
         w.close(f);
         w.sync();
       };
       const Shape first = Shape::file({}), last = Shape::file({});
       const std::string first_path = "/full/" + numbered(0), last_path = "/full/" + numbered(names - 1);
       step.outcomes = {{{first_path, first}, {last_path, last}, {"/full/one more file.bin", Shape::absent()}},
                        {{first_path, first}, {last_path, last}, {"/full/one more file.bin", Shape::growing(data, 0)}}};
       return step;
     }},
    {"RenameWithinAFolderOfManyNames",
     [](uint32_t) {
       const Bytes data = pattern(20000, 9);
       const std::string from = "/many/moved.bin", to = "/many/a new and much longer name of the file.bin";
       return file_renamed(from, to, data, [=](Session& s) {
         ASSERT_TRUE(s.fs().mkdir("/many").ok());
         s.put(from, data);
         fill_folder(s, "/many", 150);
       });
     }},
    {"RenameOverATarget", [](uint32_t) { return rename_over(false, false); }},
    {"RenameOverAHeldTarget", [](uint32_t) { return rename_over(true, false); }},
    {"HeldFilesGoWithTheRootFull", [](uint32_t) { return held_files_with_a_full_root(); }},
    {"RenameOverAHeldTargetInAFolderOfManyNames", [](uint32_t) { return rename_over(true, true); }},
    {"MoveBetweenFolders",
     [](uint32_t) {
       const Bytes data = pattern(20000, 12);
       return file_renamed("/a/f.bin", "/b/f.bin", data, [=](Session& s) {
         ASSERT_TRUE(s.fs().mkdir("/a").ok());
         ASSERT_TRUE(s.fs().mkdir("/b").ok());
         s.put("/a/f.bin", data);
       });
     }},
    {"FolderIntoAFullFolder",
     [](uint32_t b) {
       return folder_moved(
           [b](Session& s) {
             ASSERT_TRUE(s.fs().mkdir("/full").ok());
             fill_folder(s, "/full", names_filling_a_cluster(b));
           },
           "/full/d");
     }},
    // Above 65,524 clusters of 4 KiB a volume is FAT32, whose free-cluster hint a write-out adds:
    // 257 MiB is the smallest such container in whole MiB.
    {"FileIntoAFullFolderOnFat32", [](uint32_t b) { return file_into_a_full_folder(b, 257u << 20); }, true},
    // The new name's entries start in the folder's first block and end in its second.
    {"FolderAcrossABlockEdge",
     [](uint32_t b) {
       return folder_moved(
           [b](Session& s) {
             ASSERT_TRUE(s.fs().mkdir("/edge").ok());
             const int names = names_filling_a_cluster(b) + 1;
             fill_folder(s, "/edge", names);
             ASSERT_TRUE(s.fs().unlink("/edge/" + numbered(names - 2)).ok());
             ASSERT_TRUE(s.fs().unlink("/edge/" + numbered(names - 1)).ok());
           },
           "/edge/a folder whose long name crosses a block edge");
     }},
    {"UnlinkOfAHeldFile",
     [](uint32_t) {
       const Bytes data = pattern(20000, 13);
       SweepStep step;
       step.setup = [=](Session& s) { s.put("/held.bin", data); };
       step.run = [](Session& s) { Work(s).unlink_held("/held.bin"); };
       step.outcomes = {{{"/held.bin", Shape::file(data)}}, {{"/held.bin", Shape::absent()}}};
       return step;
     }},
    // Four files appended to, then one fsync, which syncs them all: each keeps its old bytes and a
    // prefix of what it was given.
    {"AppendsToFourFilesThenOneFsync",
     [](uint32_t) {
       std::vector<Bytes> old, whole;
       for (uint8_t i = 0; i < 4; ++i) {
         old.push_back(pattern(10000, 20 + i));
         whole.push_back(joined(old.back(), pattern(30000, 30 + i)));
       }
       auto path = [](size_t i) { return "/append-" + std::to_string(i) + ".bin"; };
       SweepStep step;
       step.setup = [=](Session& s) {
         for (size_t i = 0; i < 4; ++i) s.put(path(i), old[i]);
       };
       step.run = [=](Session& s) {
         Work w(s);
         std::vector<uint64_t> files;
         for (size_t i = 0; i < 4; ++i) files.push_back(w.open(path(i), KX_FS_O_WRITE));
         for (size_t i = 0; i < 4; ++i) {
           const auto more = whole[i].begin() + static_cast<std::ptrdiff_t>(old[i].size());
           w.write(files[i], old[i].size(), Bytes(more, whole[i].end()));
         }
         w.fsync(files[0]);
         for (const uint64_t f : files) w.close(f);
       };
       Outcome grown;
       for (size_t i = 0; i < 4; ++i) grown[path(i)] = Shape::growing(whole[i], old[i].size());
       step.outcomes = {grown};
       return step;
     }},
    // 24 blocks of a file overwritten in place from the middle of a block: the outcomes as it was,
    // as written, and any mix of old and new blocks (whole ones written in place torn to zeros).
    {"OverwriteInPlaceOfManyBlocks",
     [](uint32_t b) {
       const Bytes old = pattern(30 * size_t{b}, 16), part = pattern(24 * size_t{b}, 17);
       Bytes fresh = old;
       std::copy(part.begin(), part.end(), fresh.begin() + b / 2);
       return on_one_file(
           old, [=](Work& w, uint64_t f) { w.write(f, b / 2, part); },
           {Shape::file(old), Shape::file(fresh), Shape::blockwise(old, fresh, b, b, 24 * size_t{b})});
     }},
    // A cut that a kill interrupts leaves a chain past its file's end, which the next session cuts
    // and frees; the new file that then takes the freed cluster must survive a second kill.
    {"NewFileAfterARepairedCutKilledAgain",
     [](uint32_t b) {
       const Bytes a = pattern(10 * b, 14), fresh = pattern(b, 15);
       const size_t cut = 6 * b;
       SweepStep step;
       step.size_bytes = 24u << 20;
       step.setup = [=](Session& s) {
         // The file takes clusters 2042 to 2051 and its cut ends it at 2047, the last cluster whose
         // entry lies in the FAT's first block (2048 16-bit entries a block). A new file takes the
         // first free cluster, one the cut freed. Zeros before it keep the container small.
         const size_t kept_clusters = (kept_bytes().size() + b - 1) / b;
         s.put("/before.bin", Bytes((2042 - 2 - kept_clusters) * size_t{b}, 0));
         s.put("/a.bin", a);
       };
       step.first = [=](Session& s) {
         Work w(s);
         const uint64_t f = w.open("/a.bin", KX_FS_O_WRITE);
         w.truncate(f, cut);
         w.close(f);
       };
       step.run = [=](Session& s) {
         Work w(s);
         const uint64_t f = w.create("/new.bin");
         w.write(f, 0, fresh);
         w.close(f);
       };
       for (const Shape& shape_a : {Shape::file(a), Shape::file(head(a, cut))})
         for (const Shape& shape_new : {Shape::absent(), Shape::growing(fresh, 0)})
           step.outcomes.push_back({{"/a.bin", shape_a}, {"/new.bin", shape_new}});
       return step;
     },
     true},
};

bool full_sweep() {
  const char* level = std::getenv("KX_SWEEP");
  return level != nullptr && std::string(level) == "full";
}

class KillSweepTest : public ::testing::TestWithParam<std::tuple<NamedStep, uint32_t>> {};

TEST_P(KillSweepTest, EveryKillLeavesAStateTheStepMayLeave) {
  if (!fat::testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  const auto& [named, block_size] = GetParam();
  if (named.small_blocks_only && block_size != 4096) GTEST_SKIP() << "shown with 4 KiB blocks";
  if (block_size > 16384 && !full_sweep()) GTEST_SKIP() << "KX_SWEEP=full sweeps 64 KiB blocks";
  kx::testing::TempDir dir(kx::testing::memory_backed_base());
  const SweepFigures figures = sweep(keeping(named.make(block_size)), block_size, dir.path());
  std::string left;
  for (const uint64_t kills : figures.outcomes) left += " " + std::to_string(kills);
  std::printf("%s at %u-byte blocks: %llu kill points, leaving each outcome:%s\n", named.name, block_size,
              static_cast<unsigned long long>(figures.kills), left.c_str());
}

INSTANTIATE_TEST_SUITE_P(Steps, KillSweepTest,
                         ::testing::Combine(::testing::ValuesIn(kSteps), ::testing::Values(4096u, 16384u, 65536u)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param) / 1024) + "KiB";
                         });

}  // namespace
}  // namespace kx::kxfs::testing
