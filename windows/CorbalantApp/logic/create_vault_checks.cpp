#include "create_vault_checks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

#include "state_files.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

std::string FolderOf(const std::string& path) {
  std::string full = AbsolutePath(path);
  size_t slash = full.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : full.substr(0, slash);
}

// Whole GiB, rounded down, for a message.
std::string WholeGiB(double gib) { return std::to_string(static_cast<uint64_t>(gib)); }

}  // namespace

uint64_t SizeBytesFor(double capacityGiB) {
  // Truncated to whole MiB first: 1.5 GiB is 1536 MiB, 0.1 GiB is 102 MiB.
  return static_cast<uint64_t>(capacityGiB * 1024) << 20;
}

std::string CheckCreateInput(const CreateDialogInput& in) {
  if (in.name.empty()) return texts::kNameMissing;
  if (in.path.empty()) return texts::kPathMissing;
  // Written so that NaN fails as well.
  if (!(in.capacityGiB >= kMinCapacityGiB)) return texts::kCapacityTooSmall;
  if (!(in.capacityGiB <= kMaxCapacityGiB))
    return texts::kCapacityTooLargePrefix + WholeGiB(kMaxCapacityGiB) + texts::kCapacityTooLargeSuffix;
  if (in.freeBytes && SizeBytesFor(in.capacityGiB) > *in.freeBytes) {
    char free[32];
    std::snprintf(free, sizeof free, "%.1f", static_cast<double>(*in.freeBytes) / kGiB);
    return texts::kNoSpacePrefix + std::string(free) + texts::kNoSpaceSuffix;
  }
  if (in.passwordEmpty) return texts::kPasswordMissing;
  if (!in.passwordsMatch) return texts::kPasswordsDiffer;
  return "";
}

CreateVaultRequest RequestFrom(const CreateDialogInput& in) {
  CreateVaultRequest request;
  request.name = in.name;
  request.path = in.path;
  request.sizeBytes = SizeBytesFor(in.capacityGiB);
  request.lightKdf = in.kdfIndex == 1;
  if (in.disguiseChecked) {
    request.hasDisguise = true;
    request.disguise = static_cast<uint8_t>(in.profileIndex + 1);
  }
  return request;
}

std::optional<uint64_t> FreeBytesAt(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(FolderOf(path).c_str(), &fs) != 0) return std::nullopt;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::string StrengthText(int score, bool passwordEmpty) {
  if (passwordEmpty) return "";
  int word = score >= 0 && score <= 3 ? score : 4;
  return std::string(texts::kStrengthPrefix) + texts::kStrengthWords[word];
}

bool IsOpenContainer(const AppModel& model, const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  for (const auto& [id, session] : model.sessions) {
    const VaultEntry* entry = model.FindVault(id);
    struct stat open {};
    if (entry && ::stat(entry->path.c_str(), &open) == 0 && open.st_dev == target.st_dev &&
        open.st_ino == target.st_ino)
      return true;
  }
  return false;
}

std::string ClaimCreateTarget(const AppModel& model, const std::string& path) {
  if (IsOpenContainer(model, path)) return texts::kTargetIsOpen;
  ::unlink(path.c_str());  // a missing file is what the create wants anyway
  return "";
}

}  // namespace CorbalantApp
