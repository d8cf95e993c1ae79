// Programs that save a file the way editors and package managers do, beside programs that read it.
// One writer process replaces <folder>/live in a loop (writes live.tmp, fsyncs, closes, renames it
// over live); each reader process opens live, fstats it and reads it to its end with read(2), in a
// loop. Every
// version the writer makes is whole before its rename, so a reader's descriptor, whichever version
// it holds, must read and stat one whole version.
//
//   atomic_replace <folder> <seconds> <readers>
//
// Prints one line of counts, name=value:
//   opens           opens of live that succeeded
//   open_enoent     opens that found no file (the name is replaced, not removed)
//   open_estale     opens that failed with ESTALE
//   open_other      opens that failed otherwise
//   fstat_errors    fstat failures on an open descriptor
//   read_errors     read failures on an open descriptor (read_enoent of them with ENOENT)
//   torn            descriptors whose bytes were not one whole version, or not the size fstat gave
//   versions        versions the writer made
//   writer_errors   failures of the writer's own steps
// and exits 0 when it ran.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRecord = 24;  // "v=%010llu n=%06u\n" plus padding to the record's size

// Version v is a run of identical records naming v and how many records the version has.
std::string version_bytes(unsigned long long v) {
  const unsigned records = 1 + static_cast<unsigned>(v * 2654435761u % 3000);
  char record[kRecord + 1];
  std::snprintf(record, sizeof record, "v=%010llu n=%06u..\n", v, records);
  std::string out;
  out.reserve(records * kRecord);
  for (unsigned i = 0; i < records; ++i) out.append(record, kRecord);
  return out;
}

bool whole_version(const std::string& data) {
  if (data.size() < kRecord || data.size() % kRecord != 0) return false;
  unsigned long long v = 0;
  unsigned records = 0;
  if (std::sscanf(data.c_str(), "v=%10llu n=%6u", &v, &records) != 2) return false;
  return data == version_bytes(v) && data.size() == records * kRecord;
}

struct Counts {
  std::atomic<long> opens{0}, open_enoent{0}, open_estale{0}, open_other{0}, fstat_errors{0}, read_errors{0},
      read_enoent{0}, torn{0}, versions{0}, writer_errors{0};
};

void writer(const std::string& folder, Clock::time_point end, Counts& counts) {
  const std::string tmp = folder + "/live.tmp", live = folder + "/live";
  for (unsigned long long v = 1; Clock::now() < end; ++v) {
    const std::string data = version_bytes(v);
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool good = fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) good = false;
    if (good && rename(tmp.c_str(), live.c_str()) != 0) good = false;
    if (!good) {
      if (counts.writer_errors++ == 0) std::fprintf(stderr, "writer: %s\n", std::strerror(errno));
      continue;
    }
    ++counts.versions;
  }
}

void reader(const std::string& folder, Clock::time_point end, Counts& counts) {
  const std::string live = folder + "/live";
  std::vector<char> chunk(64 * 1024);
  while (Clock::now() < end) {
    const int fd = open(live.c_str(), O_RDONLY);
    if (fd < 0) {
      ++(errno == ENOENT ? counts.open_enoent : errno == ESTALE ? counts.open_estale : counts.open_other);
      continue;
    }
    ++counts.opens;
    struct stat st{};
    const bool stated = fstat(fd, &st) == 0;
    if (!stated) ++counts.fstat_errors;
    std::string data;
    bool read_ok = true;
    for (;;) {
      const ssize_t n = read(fd, chunk.data(), chunk.size());
      if (n < 0) {
        ++counts.read_errors;
        if (errno == ENOENT) ++counts.read_enoent;
        read_ok = false;
        break;
      }
      if (n == 0) break;
      data.append(chunk.data(), static_cast<size_t>(n));
    }
    if (read_ok && (!whole_version(data) || (stated && st.st_size != static_cast<off_t>(data.size())))) ++counts.torn;
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <folder> <seconds> <readers>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const auto end = Clock::now() + std::chrono::seconds(std::atol(argv[2]));
  const int readers = std::atoi(argv[3]);
  // The counts live in memory the processes share.
  void* shared = mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
  Counts& counts = *new (shared) Counts;
  {
    // The first version is in place before any reader starts.
    const std::string first = version_bytes(0);
    const int fd = open((folder + "/live").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, first.data(), first.size()) != static_cast<ssize_t>(first.size()) || close(fd) != 0) {
      std::perror("live");
      return 2;
    }
  }
  std::vector<pid_t> children;
  for (int i = 0; i <= readers; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      break;
    }
    if (pid == 0) {
      if (i == 0) writer(folder, end, counts);
      else reader(folder, end, counts);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  std::printf(
      "opens=%ld open_enoent=%ld open_estale=%ld open_other=%ld fstat_errors=%ld read_errors=%ld read_enoent=%ld "
      "torn=%ld versions=%ld writer_errors=%ld\n",
      counts.opens.load(), counts.open_enoent.load(), counts.open_estale.load(), counts.open_other.load(),
      counts.fstat_errors.load(), counts.read_errors.load(), counts.read_enoent.load(), counts.torn.load(),
      counts.versions.load(), counts.writer_errors.load());
  return 0;
}
