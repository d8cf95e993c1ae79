// The vault mounted as a folder, against the same work on a plain folder (the machine's limit) and
// on gocryptfs (an encrypted FUSE file system) when it is installed: 1 GiB written sequentially
// and synced, then read back cold; 4 KiB random reads of it; a tarball of about 3,000 source files
// unpacked with tar, every file read back, and the tree deleted. Cold means the file system
// remounted and the backing files dropped from the page cache. Each row runs once per target.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kx.h"
#include "kxwin.h"
#include "platform/file_faults.h"
#include "testing/fat_tools.h"
#include "testing/temp_dir.h"
#include "testing/test_container.h"

namespace {

constexpr uint64_t kBigBytes = 1ull << 30;
constexpr size_t kStep = 1 << 20;
constexpr int kRandomReads = 20000;
constexpr int kTreeFolders = 60;
constexpr int kFilesPerFolder = 50;
constexpr char kPassword[] = "benchmark password";

int run(const std::string& command) { return std::system(command.c_str()); }

using kx::fat::testing::quoted;

// Drops a file's pages from the page cache.
void evict(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

void evict_tree(const std::string& root) {
  nftw(root.c_str(), [](const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_F) evict(path);
    return 0;
  }, 16, FTW_PHYS);
}

// Where a row's work happens, and how it is made cold.
class Target {
 public:
  virtual ~Target() = default;
  virtual std::string dir() const = 0;
  virtual std::string error() const { return {}; }
  virtual void make_cold() = 0;
};

class PlainTarget : public Target {
 public:
  std::string dir() const override { return root_.path(); }
  void make_cold() override { evict_tree(root_.path()); }

 private:
  kx::testing::TempDir root_;
};

class VaultTarget : public Target {
 public:
  VaultTarget() {
    // Light key derivation: it is not what is measured.
    kx_create_params params = kx::testing::light_vault_params(1536ull << 20, 0);
    std::string password = kPassword;
    if (kx_vault_create(path_.c_str(), password.data(), password.size(), &params, &vault_) != 0) {
      error_ = kx_last_error_message();
      return;
    }
    mount();
  }
  ~VaultTarget() override { unmount(); kx_vault_close(vault_); }

  std::string dir() const override { return mnt_.path(); }
  std::string error() const override { return error_; }
  void make_cold() override {
    unmount();
    evict(path_);
    mount();
  }

 private:
  void mount() {
    if (kx_fs_begin(vault_, nullptr, &fs_) != 0) error_ = kx_last_error_message();
    else if (kxwin_mount(fs_, mnt_.path().c_str(), nullptr, &volume_) != 0) error_ = kxwin_last_error();
  }
  void unmount() {
    kxwin_unmount(volume_);
    volume_ = nullptr;
    kx_fs_end(fs_);
    fs_ = nullptr;
  }

  kx::testing::TempDir dir_;
  kx::testing::TempDir mnt_;
  std::string path_ = dir_.file("bench.vault");
  kx_vault* vault_ = nullptr;
  kx_fs* fs_ = nullptr;
  kxwin_volume* volume_ = nullptr;
  std::string error_;
};

class GocryptfsTarget : public Target {
 public:
  GocryptfsTarget() {
    if (run("command -v gocryptfs > /dev/null") != 0) {
      error_ = "gocryptfs is not installed";
      return;
    }
    if (run("gocryptfs -q -init -extpass 'echo " + std::string(kPassword) + "' -scryptn 10 " + quoted(cipher()) +
            " > /dev/null") != 0) {
      error_ = "gocryptfs -init failed";
      return;
    }
    mount();
  }
  ~GocryptfsTarget() override { unmount(); }

  std::string dir() const override { return mnt_.path(); }
  std::string error() const override { return error_; }
  void make_cold() override {
    unmount();
    evict_tree(cipher());
    mount();
  }

 private:
  std::string cipher() const { return root_.path(); }
  void mount() {
    if (run("gocryptfs -q -extpass 'echo " + std::string(kPassword) + "' " + quoted(cipher()) + " " +
            quoted(mnt_.path())) != 0)
      error_ = "gocryptfs mount failed";
    else mounted_ = true;
  }
  void unmount() {
    if (mounted_) run("fusermount3 -u " + quoted(mnt_.path()));
    mounted_ = false;
  }

  kx::testing::TempDir root_;
  kx::testing::TempDir mnt_;
  bool mounted_ = false;
  std::string error_;
};

enum Kind { kPlain, kVault, kGocryptfs };

// Made at first use, unmounted and removed when the benchmarks are done.
Target& target(Kind kind) {
  static std::unique_ptr<Target> targets[3];
  if (!targets[kind]) {
    if (!targets[kPlain] && !targets[kVault] && !targets[kGocryptfs])
      kx::bench::finishers().push_back([] {
        for (auto& t : targets) t.reset();
      });
    switch (kind) {
      case kPlain: targets[kind] = std::make_unique<PlainTarget>(); break;
      case kVault: targets[kind] = std::make_unique<VaultTarget>(); break;
      case kGocryptfs: targets[kind] = std::make_unique<GocryptfsTarget>(); break;
    }
  }
  return *targets[kind];
}

// A source tree of synthetic C files, packed once.
const std::string& tarball() {
  static kx::testing::TempDir dir;
  static const std::string path = [] {
    std::mt19937 rng(3000);
    const std::string tree = dir.file("src");
    mkdir(tree.c_str(), 0755);
    for (int f = 0; f < kTreeFolders; ++f) {
      const std::string folder = tree + "/module" + std::to_string(f);
      mkdir(folder.c_str(), 0755);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::string text;
        const size_t lines = 20 + rng() % 400;
        for (size_t l = 0; l < lines; ++l)
          text += "int function_" + std::to_string(rng()) + "(int x) { return x * " + std::to_string(rng() % 97) + "; }\n";
        FILE* out = std::fopen((folder + "/file" + std::to_string(i) + ".c").c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
      }
    }
    const std::string tar = dir.file("src.tar");
    run("tar -cf " + quoted(tar) + " -C " + quoted(dir.path()) + " src");
    return tar;
  }();
  return path;
}

// The container syncs a row's work caused, per file of the tree: on the vault, every change of a
// folder is synced to disk, and these syncs are what limit the rows of many small files.
class SyncCounter {
 public:
  SyncCounter() : start_(kx::platform::file_op_count(kx::platform::FileOp::Flush)) {}
  void report(benchmark::State& state, Kind kind) const {
    if (kind != kVault) return;
    const double syncs = static_cast<double>(kx::platform::file_op_count(kx::platform::FileOp::Flush) - start_);
    state.counters["syncs_per_file"] = syncs / (kTreeFolders * kFilesPerFolder);
  }

 private:
  uint64_t start_;
};

bool ready(benchmark::State& state, Target& t) {
  if (t.error().empty()) return true;
  state.SkipWithError(t.error().c_str());
  return false;
}

// Makes the target cold and opens its big file; -1 (the benchmark skipped) when it cannot.
int open_cold(benchmark::State& state, Target& t) {
  state.PauseTiming();
  t.make_cold();
  state.ResumeTiming();
  const int fd = open((t.dir() + "/big.bin").c_str(), O_RDONLY);
  if (fd < 0) state.SkipWithError("open failed");
  return fd;
}

void BM_SequentialWrite(benchmark::State& state, Kind kind) {
  Target& t = target(kind);
  if (!ready(state, t)) return;
  std::vector<char> step(kStep);
  for (size_t i = 0; i < kStep; ++i) step[i] = static_cast<char>(i * 31 + 7);
  for (auto _ : state) {
    const int fd = open((t.dir() + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return state.SkipWithError("open failed");
    for (uint64_t at = 0; at < kBigBytes; at += kStep)
      if (write(fd, step.data(), kStep) != static_cast<ssize_t>(kStep)) return state.SkipWithError("write failed");
    if (fsync(fd) != 0) return state.SkipWithError("fsync failed");
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}

void BM_SequentialReadCold(benchmark::State& state, Kind kind) {
  Target& t = target(kind);
  if (!ready(state, t)) return;
  std::vector<char> step(kStep);
  for (auto _ : state) {
    const int fd = open_cold(state, t);
    if (fd < 0) return;
    for (uint64_t at = 0; at < kBigBytes; at += kStep)
      if (read(fd, step.data(), kStep) != static_cast<ssize_t>(kStep)) return state.SkipWithError("short read");
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}

void BM_RandomRead4K(benchmark::State& state, Kind kind) {
  Target& t = target(kind);
  if (!ready(state, t)) return;
  std::mt19937_64 rng(4096);
  char block[4096];
  for (auto _ : state) {
    const int fd = open_cold(state, t);
    if (fd < 0) return;
    for (int i = 0; i < kRandomReads; ++i) {
      const off_t at = static_cast<off_t>(rng() % (kBigBytes / 4096)) * 4096;
      if (pread(fd, block, sizeof block, at) != static_cast<ssize_t>(sizeof block))
        return state.SkipWithError("short read");
    }
    close(fd);
    unlink((t.dir() + "/big.bin").c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRandomReads);
}

void BM_UnpackTree(benchmark::State& state, Kind kind) {
  Target& t = target(kind);
  if (!ready(state, t)) return;
  const std::string& tar = tarball();
  const SyncCounter syncs;
  for (auto _ : state)
    if (run("tar -xf " + quoted(tar) + " -C " + quoted(t.dir())) != 0) return state.SkipWithError("tar failed");
  syncs.report(state, kind);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTreeFolders * kFilesPerFolder);
}

// Walks the unpacked tree in this process, so the figure is the file system's, not process starts.
void BM_ReadTreeCold(benchmark::State& state, Kind kind) {
  Target& t = target(kind);
  if (!ready(state, t)) return;
  for (auto _ : state) {
    state.PauseTiming();
    t.make_cold();
    state.ResumeTiming();
    static std::vector<char> buffer(1 << 16);
    const int failed = nftw((t.dir() + "/src").c_str(), [](const char* path, const struct stat*, int type, struct FTW*) {
      if (type != FTW_F) return 0;
      const int fd = open(path, O_RDONLY);
      if (fd < 0) return 1;
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
      close(fd);
      return 0;
    }, 16, FTW_PHYS);
    if (failed != 0) return state.SkipWithError("reading the tree failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTreeFolders * kFilesPerFolder);
}

void BM_DeleteTree(benchmark::State& state, Kind kind) {
  Target& t = target(kind);
  if (!ready(state, t)) return;
  const SyncCounter syncs;
  for (auto _ : state) {
    const int failed = nftw((t.dir() + "/src").c_str(), [](const char* path, const struct stat*, int type, struct FTW*) {
      return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : 1;
    }, 16, FTW_PHYS | FTW_DEPTH);
    if (failed != 0) return state.SkipWithError("deleting the tree failed");
  }
  syncs.report(state, kind);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTreeFolders * kFilesPerFolder);
}

// Each row on every target, in this order, with its ratios to the plain folder (the share of the
// machine's limit reached) and to gocryptfs (goal: ahead of it).
const bool kRegistered = [] {
  const std::pair<const char*, void (*)(benchmark::State&, Kind)> rows[] = {
      {"BM_SequentialWrite", BM_SequentialWrite}, {"BM_SequentialReadCold", BM_SequentialReadCold},
      {"BM_RandomRead4K", BM_RandomRead4K},       {"BM_UnpackTree", BM_UnpackTree},
      {"BM_ReadTreeCold", BM_ReadTreeCold},       {"BM_DeleteTree", BM_DeleteTree},
  };
  const std::pair<const char*, Kind> kinds[] = {{"plain", kPlain}, {"vault", kVault}, {"gocryptfs", kGocryptfs}};
  for (const auto& [row, fn] : rows) {
    for (const auto& [name, kind] : kinds)
      benchmark::RegisterBenchmark((std::string(row) + "/" + name).c_str(), fn, kind)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    const std::string suffix = "/iterations:1/real_time";
    kx::bench::comparisons().push_back({std::string(row) + "/vault" + suffix, std::string(row) + "/plain" + suffix, 0.0, true});
    kx::bench::comparisons().push_back({std::string(row) + "/vault" + suffix, std::string(row) + "/gocryptfs" + suffix, 1.0, true});
  }
  return true;
}();

}  // namespace
