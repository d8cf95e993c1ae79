#include "logic/browser/private_temp_folder.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "logic/state_files.h"

namespace CorbalantApp {
namespace {

// A folder's name carries the id of the process that made it.
constexpr std::string_view kNamePrefix = "lumetrax-open-";

bool ProcessIsGone(std::string_view pidText) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (error != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) return false;
  return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

PrivateTempFolder::PrivateTempFolder(std::string base) : base_(std::move(base)) {}

PrivateTempFolder::~PrivateTempFolder() { Remove(); }

std::string PrivateTempFolder::DefaultBase() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

void PrivateTempFolder::RemoveAbandoned(const std::string& base) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    const std::string_view rest = std::string_view(name).substr(kNamePrefix.size());
    // Only real folders of this user: a shared base may hold anything under such a name.
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    std::error_code ignored;
    if (ProcessIsGone(rest.substr(0, rest.find('-')))) std::filesystem::remove_all(it->path(), ignored);
  }
}

bool PrivateTempFolder::Ensure(std::string* problem) {
  std::string why;
  if (!path_.empty()) {
    // Removed meanwhile (a cleaner of temporary files), its name may have been taken by another.
    why = MakeFolderPrivate(path_);
    if (!why.empty()) why = path_ + " " + why;
    if (!why.empty()) path_.clear();
  } else {
    // mkdtemp makes the folder with mode 0700 under a name nobody could have prepared.
    std::string pattern = base_ + "/" + std::string(kNamePrefix) + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      why = base_ + ": " + SystemErrorText(errno);
    } else {
      path_ = std::move(pattern);
    }
  }
  if (problem) *problem = why;
  return why.empty();
}

bool PrivateTempFolder::Remove() {
  if (path_.empty()) return true;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) return false;
  path_.clear();
  return true;
}

}  // namespace CorbalantApp
