/*
 * Finds what would keep the host from mounting a drive's folder under runtimeDir. It checks the
 * shared lumetrax folder first, then the drive's own folder inside it. Each folder is examined
 * with lstat, so a link is reported rather than followed. The base's stat is handed to the inner
 * check, so a different device on the inner folder shows that something is already mounted there.
 * Missing folders count as no problem.
 */
#include "logic/mount_folder_problem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logic/drive_letters.h"
#include "logic/state_files.h"
#include "logic/texts.h"

namespace CorbalantApp {

namespace {

// Whether the folder holds any entry besides "." and "..".
bool HasEntries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened is counted as holding nothing.
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// What is wrong with one folder on the way, after its path; empty when it is missing or serves.
std::string FolderProblem(const std::string& path, const struct stat* parent, struct stat& st) {
  // Only ENOENT counts as missing; any other error is reported with the system's text between the
  // prefix and the suffix.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return texts::kMountFolderUnreachablePrefix + SystemErrorText(errno) + texts::kMountFolderUnreachableSuffix;
  }
  if (S_ISLNK(st.st_mode)) return texts::kMountFolderIsALink;
  if (S_ISREG(st.st_mode)) return texts::kMountFolderIsAFile;
  if (!S_ISDIR(st.st_mode)) return texts::kMountFolderNotAFolder;
  if (st.st_uid != ::geteuid()) return texts::kMountFolderOfAnotherUser;
  // The base folder has no parent to compare against and is not required to be empty; only the
  // inner folder gets the device and emptiness checks.
  if (parent == nullptr) return {};
  if (st.st_dev != parent->st_dev) return texts::kMountFolderMountedOver;
  if (HasEntries(path)) return texts::kMountFolderNotEmpty;
  return {};
}

}  // namespace

std::string MountFolderProblem(const std::string& runtimeDir, const std::string& drive) {
  const std::string base = runtimeDir + "/lumetrax";
  // Both structs start zeroed, so when the base is missing its st_mode stays 0 and the S_ISDIR
  // test below returns early.
  struct stat baseStat{}, folderStat{};
  std::string problem = FolderProblem(base, nullptr, baseStat);
  // The message reads prefix, path, a space and then the problem, e.g. kMountFoldersPrefix +
  // "/run/user/1000/lumetrax" + " " + kMountFolderIsALink.
  if (!problem.empty()) return texts::kMountFoldersPrefix + base + " " + problem;
  if (!S_ISDIR(baseStat.st_mode)) return {};  // missing: the host makes both
  const std::string folder = MountFolderOf(runtimeDir, drive);
  problem = FolderProblem(folder, &baseStat, folderStat);
  return problem.empty() ? std::string() : texts::kMountFolderPrefix + folder + " " + problem;
}

}  // namespace CorbalantApp
