/*
 * File and folder helpers for the program's own state. Reads are bounded and refuse links and
 * special files. Writes go through a flushed 0600 temporary file renamed into place, and kept
 * copies are renamed to the first free numbered name. The file also provides random bytes and
 * identifiers, path splitting, and the creation and checking of private folders. Writes keep the
 * order temp write, fsync, rename, folder fsync, so the target holds either the old bytes or the
 * whole new ones. Failures come back as the system's text or a texts:: message, except in
 * PutInPlace, which returns the errno.
 */
#include "state_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "browser/unicode_text.h"
#include "texts.h"
#include "vault_entry.h"

namespace CorbalantApp {

namespace {

// Why the open file is not one to read as the program's own; empty when it is.
std::string RegularFileProblem(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return SystemErrorText(errno);
  if (S_ISDIR(st.st_mode)) return texts::kIsAFolder;
  if (!S_ISREG(st.st_mode)) return texts::kNotARegularFile;
  // The size is checked before any read, so an oversized file is never loaded; the read loop
  // checks again in case the file grows.
  if (static_cast<uint64_t>(st.st_size) > kLargestStateFile) return texts::kFileTooLarge;
  return {};
}

// Why an open with O_NOFOLLOW failed: a link at the path is named as such, not as a loop.
std::string OpenProblem(const std::string& path, int error) {
  // O_NOFOLLOW reports a link at the last component as ELOOP; lstat tells that apart from a
  // genuine loop in the path.
  if (error == ELOOP && IsSymbolicLink(path)) return texts::kIsALink;
  return SystemErrorText(error);
}

// false with errno set when the bytes did not all go.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would make the loop spin forever, so it is reported as ENOSPC to give
    // the caller a cause.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

// The rename is durable only once the folder itself is flushed.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is left unsynced; the caller's rename has already happened.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The bytes in a new file beside path (mode 0600), written and flushed; temp receives its name.
WriteResult WriteTemporaryFile(const std::string& path, std::span<const uint8_t> bytes, std::string& temp) {
  // mkostemp replaces the six X in place with a unique name, e.g. "/d/keys.tmp-" plus six fresh
  // characters, and creates the file with mode 0600.
  temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return {SystemErrorText(errno)};
  // errno is captured before close, which could otherwise overwrite the cause of a failed write or
  // fsync; a failing close is still reported.
  int error = WriteAll(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return {};
  ::unlink(temp.c_str());
  return {SystemErrorText(error)};
}

// Renames from to base + suffix + "-N", N the first number from 1 whose name is free.
MoveResult RenameToFreeName(const std::string& from, const std::string& base, const std::string& suffix) {
  // Enough for any folder a person keeps; past it, something else is making these names.
  constexpr int kMostTries = 10000;
  for (int n = 1; n <= kMostTries; ++n) {
    // E.g. base "/d/log" with suffix ".bad" tries "/d/log.bad-1", then "/d/log.bad-2".
    std::string target = base + suffix + "-" + std::to_string(n);
    // RENAME_NOREPLACE makes the existence check and the rename one step, so an existing file is
    // never replaced. EEXIST moves on to the next number; any other error stops the search.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      // The folder of base is synced; for both callers, from lies in that same folder.
      SyncFolder(FolderOf(base));
      return {std::move(target), {}};
    }
    if (errno != EEXIST) return {{}, SystemErrorText(errno)};
  }
  return {{}, SystemErrorText(EEXIST)};
}

}  // namespace

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Examples: "/d/f" gives "/d", "/f" gives "/", and "f" with no slash gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileRead ReadRegularFile(const std::string& path) {
  FileRead result;
  // O_NOFOLLOW refuses a link at the path, and O_NONBLOCK keeps a FIFO from blocking the open; the
  // fstat check then rejects anything that is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT returns the default result untouched; every other failure is Unreadable with its
    // reason.
    if (errno != ENOENT) result = {FileRead::State::Unreadable, {}, OpenProblem(path, errno)};
    return result;
  }
  std::string problem = RegularFileProblem(fd);
  uint8_t buf[16384];
  while (problem.empty()) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) problem = SystemErrorText(errno);
    // Zero means end of file; on an error, problem has already been set.
    if (n <= 0) break;
    result.bytes.insert(result.bytes.end(), buf, buf + n);
    if (result.bytes.size() > kLargestStateFile) problem = texts::kFileTooLarge;  // it grew meanwhile
  }
  ::close(fd);
  // Any problem discards the bytes already read.
  if (!problem.empty()) return {FileRead::State::Unreadable, {}, std::move(problem)};
  result.state = FileRead::State::Read;
  return result;
}

// Every failure, a missing file included, gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) { return ReadRegularFile(path).bytes; }

WriteResult WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
  std::string temp;
  if (WriteResult written = WriteTemporaryFile(path, bytes, temp); !written) return written;
  // rename replaces path in one step, so readers see either the old file or the complete new one.
  if (::rename(temp.c_str(), path.c_str()) == 0) {
    SyncFolder(FolderOf(path));
    return {};
  }
  // errno is saved before unlink can change it.
  const int error = errno;
  ::unlink(temp.c_str());
  return {SystemErrorText(error)};
}

WriteResult WriteFileBytes(const std::string& path, const std::string& text) {
  return WriteFileBytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int PutInPlace(const std::string& from, const std::string& to, bool replace) {
  // With replace false, an existing target fails with EEXIST instead of being overwritten; the
  // result is 0 or the errno.
  const int rc = replace ? ::rename(from.c_str(), to.c_str())
                         : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return errno;
  SyncFolder(FolderOf(to));
  return 0;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

MoveResult MoveToFreeName(const std::string& path, const std::string& suffix) {
  // The file is renamed beside itself: "/d/k" with suffix ".old" becomes "/d/k.old-1", or the next
  // free number.
  return RenameToFreeName(path, path, suffix);
}

MoveResult KeepCopyAtFreeName(const std::string& path, std::span<const uint8_t> bytes, const std::string& suffix) {
  std::string temp;
  // The copy is written and flushed as a temp file beside path before being renamed, so the
  // numbered name never holds a partial file.
  if (WriteResult written = WriteTemporaryFile(path, bytes, temp); !written) return {{}, written.problem};
  MoveResult kept = RenameToFreeName(temp, path, suffix);
  // With no free name, or on a rename error, the temp file is removed.
  if (kept.newPath.empty()) ::unlink(temp.c_str());
  return kept;
}

bool RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for; the loop continues from where it stopped,
    // and zero or any error other than EINTR fails the whole call.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RandomHex(size_t bytes) {
  std::vector<uint8_t> random(bytes);
  // Failure gives an empty string; success gives two lowercase hex digits per byte, so 4 bytes
  // give 8 characters.
  if (!RandomBytes(random)) return {};
  std::string hex;
  for (uint8_t b : random) {
    char two[3];
    // The three-byte buffer holds the two digits plus the terminating NUL.
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

std::string NewGuidString() {
  uint8_t b[16];
  if (!RandomBytes(b)) return {};
  // E.g. 0xAB becomes 0x4B: the high nibble is forced to 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  // E.g. 0xFF becomes 0xBF: the top two bits are forced to 10.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Braces, 32 hex digits and four hyphens make 38 characters, plus the NUL.
  char out[39];
  std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string SystemErrorText(int error) {
  // strerrordesc_np gives null for a number it does not know, and the text then falls back to
  // "errno <n>".
  const char* text = ::strerrordesc_np(error);
  return text ? text : "errno " + std::to_string(error);
}

// rfind's npos plus one wraps to 0, so a path with no slash is returned whole; a trailing slash
// gives an empty name.
std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string FileNameStem(const std::string& path) {
  std::string leaf = FileNameOf(path);
  // Only the last dot ends the stem: "a.b.kx" gives "a.b", and ".kx" gives an empty stem.
  size_t dot = leaf.rfind('.');
  return dot == std::string::npos ? leaf : leaf.substr(0, dot);
}

std::string VaultNameFromPath(const std::string& path) {
  const std::string stem = FileNameStem(path);
  // An empty stem falls back to the whole file name, which LeadingCharacters then cuts to
  // kLongestVaultName.
  return LeadingCharacters(stem.empty() ? FileNameOf(path) : stem, kLongestVaultName);
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // lexically_normal drops "." and resolves ".." by text alone, without following links; on error,
  // the input was returned unchanged above.
  return absolute.lexically_normal().string();
}

std::string ContainerPathProblem(const std::string& path) {
  if (path.empty()) return texts::kContainerPathEmpty;
  // PATH_MAX counts the terminating NUL, so a path of exactly PATH_MAX bytes is already too long.
  if (path.size() >= PATH_MAX) return texts::kContainerPathTooLong;
  if (path.front() != '/')
    return texts::kContainerPathNotFullPrefix + ShortenedText(path, texts::kLongestQuote) +
           texts::kContainerPathNotFullSuffix;
  const std::string leaf = FileNameOf(path);
  // An embedded NUL would cut the path short at the system call; a leaf of "." or "..", or an
  // empty leaf after a trailing slash, names no file.
  if (path.find('\0') != std::string::npos || leaf.empty() || leaf == "." || leaf == "..")
    return texts::kContainerPathInvalid;
  return {};
}

std::string DataFolderPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {  // a relative value is to be ignored
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    // Without an absolute home from HOME or from the password database there is no data folder,
    // and the result is empty.
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.local/share";
  }
  // E.g. HOME "/home/u" with no XDG_DATA_HOME gives "/home/u/.local/share/Lumetrax".
  return base + "/Lumetrax";
}

std::string MakeFolderPrivate(const std::string& path) {
  // Checked and changed through one descriptor where the folder may be read, so it cannot be
  // swapped in between; O_PATH needs no permission to it (a folder the user closed even to itself
  // is still private, and its own problem is told by FolderProblem).
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SystemErrorText(errno);
  struct stat st{};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = SystemErrorText(errno);
  } else if (S_ISLNK(st.st_mode)) {
    problem = texts::kIsALink;
  } else if (S_ISREG(st.st_mode)) {
    problem = texts::kIsAFile;
  } else if (!S_ISDIR(st.st_mode)) {
    problem = texts::kNotAFolder;
  } else if (st.st_uid != ::geteuid()) {
    problem = texts::kFolderOfAnotherUser;
  } else if ((st.st_mode & 07777) != (st.st_mode & 0700)) {
    // fchmod refuses an O_PATH descriptor; its /proc name is the very folder that was checked.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Any group or other bit, or a setuid, setgid or sticky bit, triggers the change; e.g. mode
    // 0755 becomes 0700.
    if (::chmod(self.c_str(), st.st_mode & 0700) != 0) problem = SystemErrorText(errno);
  }
  ::close(fd);
  // Empty means the folder is the user's own and is now open only to them.
  return problem;
}

bool MakePrivateFolder(const std::string& path, std::string* problem) {
  std::string why = path.empty() ? std::string(texts::kFolderUnknown) : std::string();
  if (why.empty()) {
    // Each ancestor is made in turn, e.g. "/a/b/c" makes "/a" and then "/a/b". Failures such as
    // EEXIST are ignored, because MakeFolderPrivate judges the end result.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
    // Only the last folder is checked and tightened; ancestors keep whatever modes they already
    // have.
    why = MakeFolderPrivate(path);
  }
  // problem may be null when the caller needs only the bool.
  if (problem) *problem = why;
  return why.empty();
}

std::string FolderProblem(const std::string& path) {
  struct stat st{};
  // stat follows links, unlike MakeFolderPrivate, so a link to a usable folder passes.
  if (::stat(path.c_str(), &st) != 0) return SystemErrorText(errno);
  if (!S_ISDIR(st.st_mode)) return texts::kNotAFolder;
  // AT_EACCESS tests with the effective ids; the folder must be both readable and searchable.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return SystemErrorText(errno);
  return {};
}

}  // namespace CorbalantApp
