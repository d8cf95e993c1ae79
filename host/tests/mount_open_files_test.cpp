// Files programs hold open while names change: unlinked files keep their data until the last close
// and leave nothing behind; renamed folders keep their open files working; the mount goes away on
// unmount even while a shell sits inside it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fsp/mount_table.h"
#include "mount_fixture.h"

extern char** environ;

// The unmount's write-back as the calls it makes. This test program defines fsync and syncfs, which
// the host library's calls reach, records them while asked to and passes them on to the C library.
namespace {

std::atomic<bool> g_recording{false};
std::mutex g_calls_lock;
std::vector<std::string> g_calls;

void record(const char* call, int fd, int result) {
  if (!g_recording) return;
  char target[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  std::lock_guard<std::mutex> lock(g_calls_lock);
  g_calls.push_back(std::string(call) + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) +
                    (result == 0 ? "" : " failed"));
}

template <typename Call>
Call next_definition(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto call = next_definition<int (*)(int)>("fsync");
  const int result = call(fd);
  record("fsync", fd, result);
  return result;
}

extern "C" int syncfs(int fd) {
  static const auto call = next_definition<int (*)(int)>("syncfs");
  const int result = call(fd);
  record("syncfs", fd, result);
  return result;
}

namespace kxwin::testing {
namespace {

using OpenFilesTest = MountTest;

std::string read_fd(int fd, size_t len, off_t offset = 0) {
  std::string out(len, '\0');
  const ssize_t n = pread(fd, out.data(), len, offset);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

TEST_F(OpenFilesTest, AnUnlinkedOpenFileKeepsItsDataUntilTheLastClose) {
  kx_fs_volume_info before{};
  ASSERT_EQ(kx_fs_statfs(fs_, &before), 0);
  const int fd = open(at("log.txt").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string data(200000, 'L');
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  const int second = open(at("log.txt").c_str(), O_RDONLY);
  ASSERT_GE(second, 0);
  ASSERT_EQ(unlink(at("log.txt").c_str()), 0);

  struct stat st{};
  EXPECT_EQ(stat(at("log.txt").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sh("ls -a " + quoted(mount_dir())).out, ".\n..\n") << "the name goes at once";
  EXPECT_EQ(read_fd(second, data.size()), data);
  ASSERT_EQ(pwrite(fd, "tail", 4, data.size()), 4);
  // The name is free for a new file meanwhile.
  ASSERT_EQ(sh("echo new > " + quoted(at("log.txt"))).code, 0);
  EXPECT_EQ(read_fd(second, 4, static_cast<off_t>(data.size())), "tail");

  close(fd);
  EXPECT_EQ(read_fd(second, 3), "LLL");
  close(second);
  EXPECT_EQ(sh("cat " + quoted(at("log.txt"))).out, "new\n");
  EXPECT_EQ(core_listing_after_release(fs_, {"log.txt"}), std::vector<std::string>{"log.txt"})
      << "nothing of it left in the vault";
  kx_fs_volume_info after{};
  ASSERT_EQ(kx_fs_statfs(fs_, &after), 0);
  EXPECT_GE(after.free_bytes + 16384, before.free_bytes);
}

// Temporary files: a program opens, unlinks and goes on using the file through its descriptor,
// also once the folder it was in is removed too (FUSE's high-level layer then knows no path for it).
TEST_F(OpenFilesTest, AnUnlinkedOpenFileAnswersFstatFutimensAndFchmod) {
  struct Case {
    const char* remove;      // the shell command that takes the name, in the mount
    const char* left_empty;  // a folder that stays, empty to programs; null when none does
  };
  const Case cases[] = {{"rm tmp/scratch", "tmp"}, {"rm -rf tmp", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    ASSERT_EQ(sh("mkdir -p " + quoted(at("tmp")) + " && echo 1234 > " + quoted(at("tmp/scratch"))).code, 0);
    const int fd = open(at("tmp/scratch").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const ShellResult removed = sh("cd " + quoted(mount_dir()) + " && " + c.remove);
    ASSERT_EQ(removed.code, 0) << removed.out;

    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0) << strerror(errno);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_size, 5);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(futimens(fd, times), 0) << strerror(errno);
    ASSERT_EQ(fchmod(fd, 0444), 0) << strerror(errno);
    ASSERT_EQ(pwrite(fd, "ab", 2, 5), 2);
    ASSERT_EQ(fstat(fd, &st), 0) << strerror(errno);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(st.st_size, 7);
    EXPECT_EQ(read_fd(fd, 10), "1234\nab");

    if (c.left_empty != nullptr) {
      EXPECT_EQ(sh("ls -a " + quoted(at(c.left_empty))).out, ".\n..\n");
      EXPECT_EQ(rmdir(at(c.left_empty).c_str()), 0) << "the folder is empty to programs";
    }
    close(fd);
    EXPECT_EQ(core_listing_after_release(fs_, {}), std::vector<std::string>{}) << "nothing of it left in the vault";
  }
}

TEST_F(OpenFilesTest, ReplacingAnOpenFileByRenameKeepsTheOldDataForItsHolder) {
  ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && echo old > conf && echo new > conf.tmp").code, 0);
  const int fd = open(at("conf").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(at("conf.tmp").c_str(), at("conf").c_str()), 0);
  EXPECT_EQ(sh("cd " + quoted(mount_dir()) + " && ls && cat conf").out, "conf\nnew\n");
  EXPECT_EQ(read_fd(fd, 100), "old\n");
  close(fd);
  EXPECT_EQ(core_listing_after_release(fs_, {"conf"}), std::vector<std::string>{"conf"});
}

TEST_F(OpenFilesTest, UnlinkedFilesStillOpenAtUnmountLeaveNothingBehind) {
  const int fd = open(at("held").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  ASSERT_EQ(unlink(at("held").c_str()), 0);
  unmount();
  EXPECT_EQ(read_fd(fd, 1), "") << "the connection is gone";
  close(fd);
  EXPECT_TRUE(core_listing(fs_, "/").empty());
}

// The window's own open of a file is not the mount's: a program's unlink still takes the name at
// once, the window reads on, and the data goes with the unmount.
TEST_F(OpenFilesTest, AnUnlinkThroughTheMountOfAFileTheWindowHoldsTakesTheNameAndKeepsItsData) {
  uint64_t handle = 0;
  ASSERT_EQ(kx_fs_open(fs_, "/shown.txt", KX_FS_O_READ | KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle), 0);
  size_t written = 0;
  ASSERT_EQ(kx_fs_write(fs_, handle, 0, "window", 6, nullptr, &written), 0);
  ASSERT_EQ(unlink(at("shown.txt").c_str()), 0);
  struct stat st;
  EXPECT_NE(stat(at("shown.txt").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  char buf[6] = {};
  size_t done = 0;
  EXPECT_EQ(kx_fs_read(fs_, handle, 0, buf, sizeof buf, nullptr, &done), 0);
  EXPECT_EQ(std::string(buf, done), "window");
  ASSERT_EQ(kx_fs_release(fs_, handle), 0);
  unmount();
  EXPECT_TRUE(core_listing(fs_, "/").empty());
}

// The window writes only files it adds; a program that opens one before the window is done reads
// what the window wrote since, also in pages it read before, once the kernel asks for the size
// again.
TEST_F(OpenFilesTest, AProgramHoldingAFileTheWindowIsStillAddingReadsWhatItWritesLater) {
  uint64_t handle = 0;
  ASSERT_EQ(kx_fs_open(fs_, "/added.txt", KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_EXCLUSIVE, nullptr, &handle), 0);
  size_t written = 0;
  ASSERT_EQ(kx_fs_write(fs_, handle, 0, "first", 5, nullptr, &written), 0);
  const int fd = open(at("added.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_fd(fd, 100), "first");
  ASSERT_EQ(kx_fs_write(fs_, handle, 5, " second", 7, nullptr, &written), 0);
  ASSERT_EQ(kx_fs_release(fs_, handle), 0);
  std::string seen;
  for (int i = 0; i < 500 && (seen = read_fd(fd, 100)) != "first second"; ++i) usleep(10000);
  EXPECT_EQ(seen, "first second");
  close(fd);
}

TEST_F(OpenFilesTest, OpenFilesKeepWorkingWhenTheirFolderIsRenamed) {
  ASSERT_EQ(mkdir(at("Projects").c_str(), 0755), 0);
  const int fd = open(at("Projects/plan.txt").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "first ", 6), 6);
  ASSERT_EQ(rename(at("Projects").c_str(), at("Archive").c_str()), 0);
  ASSERT_EQ(write(fd, "second", 6), 6);
  EXPECT_EQ(read_fd(fd, 100), "first second");
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
  EXPECT_EQ(sh("cat " + quoted(at("Archive/plan.txt"))).out, "first second");
}

// Programs that opened a file before keep reading, writing and stating it while another program
// removes or renames its name, whenever their requests land: each write makes the kernel ask for
// the file's size again at the next read. Export protection makes each read slower.
TEST_F(OpenFilesTest, OpenersOfAFileAreUntouchedByAnUnlinkOrRenameRacingThem) {
  constexpr int kReaders = 3;
  constexpr int kRounds = 100;
  const std::string data = std::string(100000, 'r') + "end";
  for (const char* policy : {"export_protection=0\ndefault=allow\n", "export_protection=1\ndefault=allow\n"}) {
    ASSERT_EQ(kx_policy_import(vault_, policy), 0) << kx_last_error_message();
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_lock;
    for (int round = 0; round < kRounds; ++round) {
      const bool rename_it = round % 2 == 1;
      const int made = open(at("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(made, 0);
      ASSERT_EQ(write(made, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      close(made);
      std::atomic<bool> changed{false}, stop{false};
      std::atomic<int> reads_after{0};
      std::vector<std::thread> readers;
      for (int r = 0; r < kReaders; ++r) {
        const int fd = open(at("f").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        readers.emplace_back([&, fd] {
          std::string buf(256 * 1024, '\0');
          struct stat st{};
          for (bool counted = false; !stop;) {
            const bool after = changed;
            const bool wrote = pwrite(fd, data.data(), 4, 0) == 4;
            const ssize_t n = pread(fd, buf.data(), buf.size(), 0);
            const int read_errno = errno;
            const bool good = wrote && n == static_cast<ssize_t>(data.size()) &&
                              buf.compare(0, data.size(), data) == 0 && fstat(fd, &st) == 0 &&
                              st.st_size == static_cast<off_t>(data.size());
            if (!good && failures++ == 0) {
              std::lock_guard<std::mutex> lock(failure_lock);
              first_failure = "read " + std::to_string(n) + ": " + strerror(n < 0 ? read_errno : errno);
            }
            if (after && !counted) counted = true, ++reads_after;
          }
          close(fd);
        });
      }
      const std::string command = rename_it ? "mv " + quoted(at("f")) + " " + quoted(at("g")) : "rm " + quoted(at("f"));
      const ShellResult changed_by = sh(command);
      changed = true;
      while (reads_after < kReaders) usleep(1000);
      stop = true;
      for (std::thread& reader : readers) reader.join();
      ASSERT_EQ(changed_by.code, 0) << changed_by.out;
      if (rename_it) {
        ASSERT_EQ(unlink(at("g").c_str()), 0);
      }
    }
    EXPECT_EQ(failures, 0) << policy << first_failure;
  }
  EXPECT_EQ(core_listing_after_release(fs_, {}), std::vector<std::string>{});
}

// A program that writes its fill byte over the file KX_HOLD_FILE names, through a shared mapping
// when KX_HOLD_MAP is set, makes the file KX_HOLD_READY and keeps the file open (and mapped) until
// it is killed. It runs as a program of its own: a forked copy of the test would hold the mount's
// FUSE device too.
TEST(HeldFile, DISABLED_WriteAndHold) {
  const char* path = getenv("KX_HOLD_FILE");
  const char* ready = getenv("KX_HOLD_READY");
  ASSERT_TRUE(path != nullptr && ready != nullptr);
  const char fill = getenv("KX_HOLD_MAP") != nullptr ? 'M' : 'W';
  const size_t size = 65536;
  const int fd = open(path, O_RDWR);
  ASSERT_GE(fd, 0);
  const std::string block(size, fill);
  if (fill == 'M') {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    memcpy(map, block.data(), size);
  } else {
    ASSERT_EQ(pwrite(fd, block.data(), size, 0), static_cast<ssize_t>(size));
  }
  ASSERT_EQ(close(open(ready, O_WRONLY | O_CREAT, 0600)), 0);
  for (;;) pause();
}

pid_t start_holder(const std::string& file, const std::string& ready, bool through_mapping) {
  const std::string self = sh("readlink /proc/" + std::to_string(getpid()) + "/exe").out;
  std::string script = "KX_HOLD_FILE=" + quoted(file) + " KX_HOLD_READY=" + quoted(ready) +
                       (through_mapping ? " KX_HOLD_MAP=1" : "") + " exec " + quoted(self.substr(0, self.size() - 1)) +
                       " --gtest_also_run_disabled_tests --gtest_filter=HeldFile.DISABLED_WriteAndHold >/dev/null";
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(10000);
  return pid;
}

// What programs wrote to files they still hold at the unmount (or lock) is in the vault after it,
// whether they wrote through write() or into a shared mapping the kernel had not written back yet.
TEST_F(OpenFilesTest, DataOfFilesProgramsStillHoldAtUnmountIsKept) {
  ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && head -c 65536 /dev/zero > mapped && head -c 65536 /dev/zero > written").code, 0);
  const pid_t mapper = start_holder(at("mapped"), dir_.file("mapped.ready"), true);
  const pid_t writer = start_holder(at("written"), dir_.file("written.ready"), false);
  EXPECT_EQ(access(dir_.file("mapped.ready").c_str(), F_OK), 0);
  EXPECT_EQ(access(dir_.file("written.ready").c_str(), F_OK), 0);
  unmount();
  for (pid_t child : {mapper, writer}) {
    if (child <= 0) continue;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  mount();
  EXPECT_EQ(sh("tr -d M < " + quoted(at("mapped")) + " | wc -c").out, "0\n") << "the mapped pages are in the file";
  EXPECT_EQ(sh("tr -d W < " + quoted(at("written")) + " | wc -c").out, "0\n");
  EXPECT_EQ(sh("wc -c < " + quoted(at("mapped"))).out, "65536\n");
}

// Pages a program wrote and the kernel still holds reach the vault only through requests the
// dispatcher answers: the unmount has each file held open for writing flushed (an fsync waits for
// its pages to be answered), then the kernel write back all it holds for the mount (syncfs, which
// also reaches files no longer open by any name), and only then stops the dispatcher.
TEST_F(OpenFilesTest, UnmountWritesBackEachFileHeldForWritingAndThenTheMountBeforeTheDispatcherStops) {
  ASSERT_EQ(sh("cd " + quoted(mount_dir()) + " && for f in mapped written read; do head -c 65536 /dev/zero > $f; done").code, 0);
  const pid_t mapper = start_holder(at("mapped"), dir_.file("mapped.ready"), true);
  const pid_t writer = start_holder(at("written"), dir_.file("written.ready"), false);
  const int reader = open(at("read").c_str(), O_RDONLY);
  EXPECT_GE(reader, 0);
  const std::string mount = std::filesystem::canonical(mount_dir()).string();
  g_recording = true;
  unmount();
  g_recording = false;
  for (pid_t child : {mapper, writer}) {
    if (child <= 0) continue;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(reader);
  std::vector<std::string> calls;
  for (const std::string& call : g_calls)
    if (call.find(" " + mount) != std::string::npos) calls.push_back(call);
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  std::sort(calls.begin(), calls.begin() + 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + mount + "/mapped", "fsync " + mount + "/written", "syncfs " + mount}));
}

int unmount_calls = 0;

TEST_F(OpenFilesTest, UnmountReturnsWhileAShellSitsInsideAndLeavesNoMount) {
  unmount_calls = 0;  // the count of this run, also when tests repeat
  unmount();
  kxwin_mount_options opts{};
  opts.size = sizeof opts;
  opts.on_unmount = [](void* user) { ++*static_cast<int*>(user); };
  opts.user = &unmount_calls;
  mount(&opts);
  ASSERT_EQ(sh("echo kept > " + quoted(at("f"))).code, 0);
  // The shell's working directory is inside and it holds a file open.
  const std::string script = "cd " + quoted(mount_dir()) + " && exec 3<f && echo ready > " +
                             quoted(dir_.file("ready")) + " && exec sleep 30";
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t shell = 0;
  ASSERT_EQ(posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  for (int i = 0; i < 500 && access(dir_.file("ready").c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(access(dir_.file("ready").c_str(), F_OK), 0);

  EXPECT_EQ(kxwin_is_mounted(volume_), 1);
  unmount();
  EXPECT_EQ(unmount_calls, 1);
  EXPECT_FALSE(is_mount_point(mount_dir()));
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  // No handler runs any more: the file system can end while the shell was still inside.
  mount();
  EXPECT_EQ(sh("cat " + quoted(at("f"))).out, "kept\n");
}

}  // namespace
}  // namespace kxwin::testing
