/*
 * Finds the per-user configuration folder and reads and writes small files that only the effective
 * user owns and can access. read_private_file refuses anything that is not a regular file owned by
 * the effective user with no group or other permission bits, or that is larger than the buffer.
 * write_new_private_file writes and syncs a uniquely named temporary file, then hard-links it into
 * place, so an existing file is never replaced. The folder comes from an absolute XDG_CONFIG_HOME,
 * else an absolute HOME, else the password entry of the effective user.
 */
#include "config/private_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kxwin {
namespace {

constexpr char kAppFolder[] = "Lumetrax";

// A null or relative value is rejected, so the lookup falls through to the next source.
bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (is_absolute(home)) return home;
  // sysconf returns -1 when it gives no hint, and a 16384-byte buffer is used then.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return {};
  return is_absolute(found->pw_dir) ? found->pw_dir : std::string();
}

// EEXIST counts as made, so an existing path is accepted whatever its mode.
bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes a new link durable: the entry lives in the folder, which is synced too.
void sync_folder_of(const std::string& path) {
  // For "/a/b/key" the folder is "/a/b". For "/key" it is empty, which the next line opens as "/".
  std::string folder = path.substr(0, path.find_last_of('/'));
  int fd = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string user_config_folder(bool create) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string config;
  if (is_absolute(xdg)) {
    config = xdg;
  } else {
    std::string home = home_folder();
    if (home.empty()) return {};
    config = home + "/.config";
  }
  std::string folder = config + "/" + kAppFolder;
  // The config folder is made before the app folder inside it, and a failure of either gives an
  // empty result.
  if (create && !(make_folder(config) && make_folder(folder))) return {};
  return folder;
}

FileOutcome read_private_file(const std::string& path, uint8_t* buf, size_t capacity, size_t* size) {
  // Without O_NONBLOCK a FIFO in the file's place would hold the caller until a writer came.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // ENOENT means Missing. Every other error, including the one O_NOFOLLOW gives for a symbolic
  // link, means Failed.
  if (fd < 0) return errno == ENOENT ? FileOutcome::Missing : FileOutcome::Failed;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
            static_cast<uint64_t>(st.st_size) <= capacity;
  size_t done = 0;
  while (ok) {
    ssize_t n = read(fd, buf + done, capacity - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // A read of 0 bytes is end of file.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // A file that grew while it was read is not what fstat vouched for.
  if (!ok || done != static_cast<uint64_t>(st.st_size)) return FileOutcome::Failed;
  *size = done;
  return FileOutcome::Done;
}

FileOutcome write_new_private_file(const std::string& path, const uint8_t* data, size_t size) {
  std::string temp = path + ".new-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return FileOutcome::Failed;
  bool written = write_all(fd, data, size) && fsync(fd) == 0;
  // close runs even after a failed write, and a failed close also fails the whole write.
  written = close(fd) == 0 && written;
  FileOutcome outcome = FileOutcome::Failed;
  if (written) {
    // link, unlike rename, never replaces a file that another process made first.
    if (link(temp.c_str(), path.c_str()) == 0) {
      outcome = FileOutcome::Done;
    } else if (errno == EEXIST) {
      outcome = FileOutcome::Exists;
    }
  }
  // The temporary name goes in every case. After a successful link, path still names the data.
  unlink(temp.c_str());
  if (outcome == FileOutcome::Done) sync_folder_of(path);
  return outcome;
}

}  // namespace kxwin
