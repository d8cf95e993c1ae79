// One program of the mount's stress test, run several at a time on one mount. Each works on files
// only it touches, in a folder of its own and in a folder all share, and checks every answer it
// gets: every read of a file it finished gives the file's every byte, every unlink of a file it has
// succeeds, and listings name exactly its files. It also reads the files the shared folder held
// before the programs started, which nothing changes.
//
//   mount_stress load <root> <id> <seconds> <seed> <shared files> <state file>
//     Loads what an earlier run left (the state file) and checks it first, then runs its steps
//     round after round for the given time and saves what it left.
//   mount_stress unlink <root> <id> <rounds>
//     Creates, writes, closes and unlinks one file after another.
//
// Prints one line per wrong answer and a summary; exits 1 when any answer was wrong.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mount_stress/shared_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts every wrong answer reported through fault(); run_load and run_unlink print it in their
// summary line and turn any nonzero count into exit status 1.
int g_faults = 0;

// Each call adds one to g_faults and prints one line starting "FAULT " to stdout, flushed at once
// so the line reaches the output file even if the program dies later. Callers in void methods
// write "return fault(...)" to report and stop in one statement. The format attribute lets the
// compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) void fault(const char* format, ...) {
  ++g_faults;
  va_list args;
  va_start(args, format);
  std::fputs("FAULT ", stdout);
  std::vfprintf(stdout, format, args);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  va_end(args);
}

// Reads the file to its end with read(2), as programs copying it do.
bool read_all(const std::string& path, std::string& out, int& error) {
  // Cleared first so the bytes come only from this call; on a failure, error takes errno and out
  // may still hold what was read before the error.
  out.clear();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = errno;
    return false;
  }
  char chunk[64 * 1024];
  // Only a read of 0 ends the loop, because a short read is not the end of the file; a file counts
  // as whole only by the total of all reads.
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      error = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Writes at explicit offsets, so the descriptor's own position never matters. It loops over short
// writes, moving data, size and offset together. A return of 0 or less ends it with false.
bool write_all(int fd, const char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Keeps in files_ the expected bytes of every file it made, keyed by full path. Each step changes
// the mount first and then the map to match. check_file and list_and_check then compare the mount
// against the map.
class Worker {
 public:
  // The seed is mixed with the id, so workers started with one seed draw different streams; for
  // example, seed 5 and id 2 give 5 * 1000003 + 2 = 5000017. folders_[0] is the shared folder and
  // folders_[1] is this worker's own.
  Worker(std::string root, int id, uint64_t seed, int shared_files)
      : root_(std::move(root)), id_(id), random_(seed * 1000003 + static_cast<uint64_t>(id)),
        shared_files_(shared_files) {
    folders_ = {root_ + "/shared", root_ + "/w" + std::to_string(id_)};
  }

  // EEXIST is accepted because a later run reuses the folder an earlier run made.
  void make_folder() {
    if (mkdir(folders_[1].c_str(), 0755) != 0 && errno != EEXIST) fault("mkdir %s: errno %d", folders_[1].c_str(), errno);
  }

  // Reads the layout save writes: a u64 count, then for each file a u64 name length, the name, a
  // u64 data length and the data. If the state file is missing or empty, the first read fails and
  // the worker starts with no files and numbering from 0.
  void load(const std::string& state) {
    std::ifstream in(state, std::ios::binary);
    uint64_t count = 0, size = 0;
    if (!in.read(reinterpret_cast<char*>(&count), sizeof count)) return;
    for (uint64_t i = 0; i < count; ++i) {
      std::string name, data;
      in.read(reinterpret_cast<char*>(&size), sizeof size);
      name.resize(size);
      in.read(name.data(), static_cast<std::streamsize>(size));
      in.read(reinterpret_cast<char*>(&size), sizeof size);
      data.resize(size);
      in.read(data.data(), static_cast<std::streamsize>(size));
      files_[name] = std::move(data);
    }
    // Numbering restarts at 1,000,000 plus seven per loaded file; for example, 12 loaded files
    // start new names at 1000084.
    next_name_ = files_.size() * 7 + 1000000;
  }

  // The trunc flag drops the previous state, so the file holds only what this run left.
  void save(const std::string& state) const {
    std::ofstream out(state, std::ios::binary | std::ios::trunc);
    const uint64_t count = files_.size();
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    for (const auto& [name, data] : files_) {
      const uint64_t name_size = name.size(), data_size = data.size();
      out.write(reinterpret_cast<const char*>(&name_size), sizeof name_size);
      out.write(name.data(), static_cast<std::streamsize>(name_size));
      out.write(reinterpret_cast<const char*>(&data_size), sizeof data_size);
      out.write(data.data(), static_cast<std::streamsize>(data_size));
    }
  }

  // run_load calls this before run, to check what an earlier run left (across a lock and reopen),
  // and again after run. Every expected file is read whole, then the listings are checked.
  void check_all() {
    for (const auto& [name, data] : files_) check_file(name);
    list_and_check();
  }

  // Round after round of every step, each on a file drawn from its own.
  void run(double seconds) {
    // The end is fixed once. A round that starts before it runs to completion, so a run can last
    // one round longer than asked.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      create_file();
      rewrite_file();
      rename_file();
      truncate_file();
      // Checked after the round's changes, so the read can meet a file just renamed, rewritten or
      // truncated.
      if (!files_.empty()) check_file(any_file());
      // Deletes only while more than eight files are held, so the set grows to a handful and stays
      // near that size.
      if (files_.size() > 8) delete_file();
      list_and_check();
      read_shared();
      ++rounds_;
    }
  }

  long rounds() const { return rounds_; }

 private:
  // Both bounds are inclusive, and the draw comes from the worker's own generator.
  size_t pick(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random_); }

  // The caller must ensure files_ is not empty, since size() - 1 would wrap. The pick advances a
  // map iterator, which costs time linear in the number of files.
  std::string any_file() {
    auto it = files_.begin();
    std::advance(it, static_cast<long>(pick(0, files_.size() - 1)));
    return it->first;
  }

  // Picks a random folder and half the time adds ".dat"; worker 3 with counter 42 gives
  // root/shared/w3-42.dat or root/w3/w3-42.
  std::string new_name() {
    return folders_[pick(0, 1)] + "/" + prefix() + std::to_string(next_name_++) + (pick(0, 1) ? ".dat" : "");
  }

  // Mostly small files, now and then one of a few MiB.
  size_t new_size() {
    // 14 draws in 20 give up to 64 KiB, 5 in 20 up to 512 KiB, and 1 in 20 up to 2 MiB; a size of
    // 0 can occur.
    const size_t kind = pick(0, 19);
    if (kind < 14) return pick(0, 64 * 1024);
    if (kind < 19) return pick(0, 512 * 1024);
    return pick(0, 2 * 1024 * 1024);
  }

  std::string bytes(size_t size) {
    // Byte i takes byte i % 7 of one random 64-bit value, plus i / 251. The pattern shifts every
    // 251 bytes, so a block written at the wrong offset shows as wrong bytes. For example, byte
    // 251 takes the value's top-but-one byte (shift 48) plus 1.
    std::string data(size, '\0');
    const uint64_t value = random_();
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((value >> (i % 7 * 8)) + i / 251);
    return data;
  }

  void fsync_folder(const std::string& path) {
    // The folder is the path up to its last '/'. It is synced so the rename is durable; if either
    // open or fsync fails, the errno printed is from that call.
    const int fd = open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0) fault("fsync of the folder of %s: errno %d", path.c_str(), errno);
    if (fd >= 0) close(fd);
  }

  void create_file() {
    const std::string path = new_name();
    const std::string data = bytes(new_size());
    // O_EXCL makes a name clash a fault instead of an overwrite.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return fault("create %s: errno %d", path.c_str(), errno);
    // Chunks of 1 to 128 KiB at rising offsets give the mount writes of many sizes and alignments.
    for (size_t at = 0; at < data.size();) {
      const size_t chunk = std::min(data.size() - at, pick(1, 128 * 1024));
      if (!write_all(fd, data.data() + at, chunk, static_cast<off_t>(at))) {
        fault("write %s at %lld: errno %d", path.c_str(), static_cast<long long>(at), errno);
        break;
      }
      at += chunk;
    }
    if (fsync(fd) != 0) fault("fsync %s: errno %d", path.c_str(), errno);
    if (close(fd) != 0) fault("close %s: errno %d", path.c_str(), errno);
    files_[path] = data;
  }

  void rewrite_file() {
    if (files_.empty()) return;
    const std::string path = any_file();
    // A reference into files_; it is updated only after the disk write, and not at all when the
    // open fails.
    std::string& data = files_[path];
    const bool append = pick(0, 1) == 0;
    // An append writes at the end; otherwise the offset is anything from 0 to the size inclusive,
    // so a patch may run past the end.
    const size_t at = append ? data.size() : pick(0, data.size());
    const std::string patch = bytes(pick(1, 96 * 1024));
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return fault("open for writing %s: errno %d", path.c_str(), errno);
    if (!write_all(fd, patch.data(), patch.size(), static_cast<off_t>(at)))
      fault("rewrite %s at %lld: errno %d", path.c_str(), static_cast<long long>(at), errno);
    if (fsync(fd) != 0) fault("fsync %s: errno %d", path.c_str(), errno);
    if (close(fd) != 0) fault("close %s: errno %d", path.c_str(), errno);
    // Matches a pwrite past the end. For example, with 100 bytes, an offset of 90 and a 20-byte
    // patch, the string grows to 110 bytes and bytes 90 to 109 take the patch.
    if (data.size() < at + patch.size()) data.resize(at + patch.size());
    data.replace(at, patch.size(), patch);
  }

  void rename_file() {
    if (files_.empty()) return;
    const std::string from = any_file();
    // Now and then over another file of its own.
    const std::string to = (files_.size() > 1 && pick(0, 3) == 0) ? any_file() : new_name();
    // Renaming onto itself is skipped; otherwise the erase below would drop the only map entry for
    // the file.
    if (to == from) return;
    if (rename(from.c_str(), to.c_str()) != 0) return fault("rename %s: errno %d", from.c_str(), errno);
    // The target folder is synced, and the source folder too when the two differ.
    fsync_folder(to);
    if (from.substr(0, from.rfind('/')) != to.substr(0, to.rfind('/'))) fsync_folder(from);
    // If the target was already held, its old bytes are replaced, just as rename replaces the
    // target on disk.
    files_[to] = std::move(files_[from]);
    files_.erase(from);
  }

  void truncate_file() {
    if (files_.empty()) return;
    const std::string path = any_file();
    std::string& data = files_[path];
    // Half the time it shrinks to 0 up to the size; half the time it grows by 1 to 64 KiB. The
    // growth is zero bytes in the map, as truncate extends with zeros.
    const size_t size = pick(0, 1) ? pick(0, data.size()) : data.size() + pick(1, 64 * 1024);
    // By name or on a descriptor: the kernel sends the one without the open, the other with it.
    const bool by_name = pick(0, 1) == 0;
    if (by_name && truncate(path.c_str(), static_cast<off_t>(size)) != 0)
      fault("truncate %s: errno %d", path.c_str(), errno);
    // Opened in both cases: after a truncate by name, the descriptor serves only the fsync.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return fault("open for truncating %s: errno %d", path.c_str(), errno);
    if (!by_name && ftruncate(fd, static_cast<off_t>(size)) != 0) fault("ftruncate %s: errno %d", path.c_str(), errno);
    if (fsync(fd) != 0) fault("fsync %s: errno %d", path.c_str(), errno);
    close(fd);
    data.resize(size, '\0');
  }

  void check_file(const std::string& path) {
    const std::string& expected = files_[path];
    std::string got;
    int error = 0;
    if (!read_all(path, got, error)) return fault("read %s: errno %d", path.c_str(), error);
    // On a size mismatch, a stat right after shows whether the attributes agree with the read or
    // with the expected size; it prints -1 when stat fails.
    if (got.size() != expected.size()) {
      struct stat st{};
      const long long stated = stat(path.c_str(), &st) == 0 ? st.st_size : -1;
      fault("short read of %s: %lld of %lld bytes", path.c_str(), static_cast<long long>(got.size()),
            static_cast<long long>(expected.size()));
      std::fprintf(stdout, "  stat right after: %lld\n", stated);
    } else if (got != expected) {
      fault("wrong bytes in %s (%lld bytes)", path.c_str(), static_cast<long long>(got.size()));
    }
  }

  void delete_file() {
    if (files_.empty()) return;
    const std::string path = any_file();
    // On failure it reports, says whether the name still resolves, and unlinks once more. The
    // entry is dropped unless that retry fails with something other than ENOENT.
    if (unlink(path.c_str()) != 0) {
      const int error = errno;
      struct stat st{};
      fault("unlink %s: errno %d", path.c_str(), error);
      std::fprintf(stdout, "  it %s\n", stat(path.c_str(), &st) == 0 ? "stays" : "is gone");
      if (unlink(path.c_str()) != 0 && errno != ENOENT) return;
    }
    files_.erase(path);
  }

  // Its own files are named after it; the shared folder holds the others' too.
  std::string prefix() const { return "w" + std::to_string(id_) + "-"; }

  // Collects, in both folders, the names starting with "w<id>-". Other workers' files in the
  // shared folder and the "s<n>.bin" files do not match; "w10-5" does not match worker 1's "w1-"
  // because of the '-'. It then compares against files_ in both directions.
  void list_and_check() {
    std::set<std::string> listed;
    for (const std::string& folder : folders_) {
      DIR* dir = opendir(folder.c_str());
      if (dir == nullptr) return fault("opendir %s: errno %d", folder.c_str(), errno);
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix().size(), prefix()) == 0) listed.insert(folder + "/" + name);
      }
      closedir(dir);
    }
    std::set<std::string> expected;
    for (const auto& entry : files_) expected.insert(entry.first);
    for (const std::string& name : listed)
      if (!expected.count(name)) fault("listing shows %s, which is not there", name.c_str());
    for (const std::string& name : expected)
      if (!listed.count(name)) fault("listing lacks %s", name.c_str());
  }

  void read_shared() {
    // Up to 20 random shared files are read each round, and none when the count is 0. Each read is
    // compared with the content shared_content computes.
    for (int i = 0; i < 20 && shared_files_ > 0; ++i) {
      const int index = static_cast<int>(pick(0, static_cast<size_t>(shared_files_) - 1));
      const std::string path = root_ + "/" + kx::stress::shared_path(index);
      std::string got;
      int error = 0;
      if (!read_all(path, got, error)) {
        fault("read %s: errno %d", path.c_str(), error);
        continue;
      }
      const std::string expected = kx::stress::shared_content(index);
      if (got.size() != expected.size())
        fault("short read of %s: %lld of %lld bytes", path.c_str(), static_cast<long long>(got.size()),
              static_cast<long long>(expected.size()));
      else if (got != expected)
        fault("wrong bytes in %s (%lld bytes)", path.c_str(), static_cast<long long>(got.size()));
    }
  }

  std::string root_;
  int id_;
  std::mt19937_64 random_;
  int shared_files_;
  std::vector<std::string> folders_;
  // Full path to the bytes the file must hold.
  std::map<std::string, std::string> files_;
  uint64_t next_name_ = 0;
  long rounds_ = 0;
};

// Expects exactly 8 arguments: program, mode, root, id, seconds, seed, shared count and state
// file. A return of 2 makes main print the usage line. The state is saved even after faults.
int run_load(int argc, char** argv) {
  if (argc != 8) return 2;
  Worker worker(argv[2], std::atoi(argv[3]), std::strtoull(argv[5], nullptr, 10), std::atoi(argv[6]));
  worker.make_folder();
  worker.load(argv[7]);
  worker.check_all();
  worker.run(std::atof(argv[4]));
  worker.check_all();
  worker.save(argv[7]);
  std::printf("worker %s: %ld rounds, %d faults\n", argv[3], worker.rounds(), g_faults);
  return g_faults == 0 ? 0 : 1;
}

// Each round writes 50,000 bytes to a fresh file in "u<id>", closes it without fsync and unlinks
// it at once. A failed unlink is reported and retried, and the retry's result is not checked.
int run_unlink(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string folder = std::string(argv[2]) + "/u" + argv[3];
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) fault("mkdir %s: errno %d", folder.c_str(), errno);
  const std::string data(50000, 'u');
  const int rounds = std::atoi(argv[4]);
  for (int i = 0; i < rounds; ++i) {
    const std::string path = folder + "/file" + std::to_string(i);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      fault("create %s: errno %d", path.c_str(), errno);
      continue;
    }
    if (!write_all(fd, data.data(), data.size(), 0)) fault("write %s: errno %d", path.c_str(), errno);
    if (close(fd) != 0) fault("close %s: errno %d", path.c_str(), errno);
    if (unlink(path.c_str()) != 0) {
      const int error = errno;
      struct stat st{};
      fault("unlink %s: errno %d", path.c_str(), error);
      std::fprintf(stdout, "  it %s\n", stat(path.c_str(), &st) == 0 ? "stays" : "is gone");
      unlink(path.c_str());
    }
  }
  std::printf("unlinker %s: %d rounds, %d faults\n", argv[3], rounds, g_faults);
  return g_faults == 0 ? 0 : 1;
}

}  // namespace

// Any mode other than "load" or "unlink", or a wrong argument count, gives 2 and a usage line on
// stderr.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int result = mode == "load" ? run_load(argc, argv) : mode == "unlink" ? run_unlink(argc, argv) : 2;
  if (result == 2) std::fprintf(stderr, "usage: see the head of mount_stress.cpp\n");
  return result;
}
