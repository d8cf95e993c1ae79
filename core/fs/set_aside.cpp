#include "fs/set_aside.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "crypto/primitives.h"

namespace kx::kxfs {
namespace {

constexpr char kKeptPrefix[] = "kept-";
constexpr size_t kKeptDigits = 16;
static_assert(sizeof kSetAsideFolder + 1 + sizeof kKeptPrefix - 1 + kKeptDigits == kSetAsidePathSize);

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first level of a path, as the engine reads it: either separator, any number of them.
std::string first_level(const std::string& path) {
  size_t start = path.find_first_not_of("/\\");
  if (start == std::string::npos) return {};
  const size_t end = path.find_first_of("/\\", start);
  return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool names_folder_by_its_name(const std::string& level) {
  const std::string name = kSetAsideFolder + 1;
  if (level.size() != name.size()) return false;
  for (size_t i = 0; i < level.size(); ++i)
    if (fold(level[i]) != name[i]) return false;
  return true;
}

bool is_kept_name(const std::string& name) {
  const size_t prefix = sizeof kKeptPrefix - 1;
  if (name.size() != prefix + kKeptDigits || name.compare(0, prefix, kKeptPrefix) != 0) return false;
  for (size_t i = prefix; i < name.size(); ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

// Whether the volume shows no entry at `path`. A change whose write-through failed is made all the
// same, and written with the next write-back: what the volume shows, not what the call reported,
// says where a file is.
bool gone(Volume& volume, const std::string& path) {
  const auto st = volume.stat(path);
  return !st.ok() && st.error().code == Status::NotFound;
}

// A fresh path in the folder, of the form only set-aside files have.
Result<std::string> new_kept_path() {
  std::array<uint8_t, kKeptDigits / 2> tag{};
  KX_TRY(random_bytes(MutableBytes(tag.data(), tag.size())));
  std::string kept = std::string(kSetAsideFolder) + "/" + kKeptPrefix;
  for (const uint8_t byte : tag) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    kept += digits;
  }
  return kept;
}

// The folder, made unless it is there; true when this call made it.
Result<bool> make_folder(Volume& volume) {
  auto made = volume.mkdir(kSetAsideFolder);
  if (!made.ok() && made.error().code != Status::Exists) return made.error();
  return made.ok();
}

// What a call that moved nothing there made goes again; a folder made before stays.
void drop_folder_if_made(Volume& volume, bool made) {
  if (made) (void)volume.rmdir(kSetAsideFolder);
}

// An empty file at `keeper`, in the folder, to take a replaced file's data.
Result<void> make_keeper(Volume& volume, const std::string& keeper) {
  KX_ASSIGN_OR_RETURN(const uint64_t made, volume.open(keeper, KX_FS_O_WRITE | KX_FS_O_EXCLUSIVE));
  return volume.close(made);
}

}  // namespace

Result<void> refuse_set_aside_path(Volume& volume, const std::string& path, const char* operation) {
  const std::string level = first_level(path);
  bool reserved = names_folder_by_its_name(level);
  // The engine also finds an entry by its short alias; only such a name carries a tilde.
  if (!reserved && level.find('~') != std::string::npos) {
    auto folder = volume.stat(kSetAsideFolder);
    auto named = volume.stat("/" + level);
    reserved = folder.ok() && named.ok() && folder.value().file_number == named.value().file_number;
  }
  if (!reserved) return ok();
  return Error(Status::InvalidName, std::string(operation) + ": the folder of files removed while open is not for files");
}

Result<void> set_aside(Volume& volume, const std::string& path, std::string& kept) {
  kept.clear();
  KX_TRY(refuse_set_aside_path(volume, path, "set aside"));
  KX_ASSIGN_OR_RETURN(const std::string moved, new_kept_path());
  auto folder = make_folder(volume);
  // A root with no room for the folder: the open file loses its entry and lives on in memory.
  if (!folder.ok() && folder.error().code == Status::NoSpace) {
    Result<void> result = volume.unlink_open(path, moved);
    if (!gone(volume, moved)) kept = moved;
    return result;
  }
  KX_ASSIGN_OR_RETURN(const bool made, std::move(folder));
  Result<void> result = volume.rename(path, moved);
  // A move whose write-through failed is made all the same: the caller learns where the file is.
  if (gone(volume, moved)) {
    drop_folder_if_made(volume, made);
  } else {
    kept = moved;
  }
  return result;
}

Result<void> rename_setting_aside(Volume& volume, const std::string& from, const std::string& to, std::string& kept) {
  kept.clear();
  Result<void> renamed = volume.rename(from, to);
  if (renamed.ok() || renamed.error().code != Status::Busy) return renamed;
  auto target = volume.stat(to);
  if (!target.ok() || target.value().is_dir) return renamed;
  // The replaced file's data goes to an empty file made for it in the folder, in the same change
  // as the rename: the name holds the old file or the new one, whatever moment the process dies,
  // and a rename that fails before that change leaves the target as it was.
  KX_ASSIGN_OR_RETURN(const std::string keeper, new_kept_path());
  auto folder = make_folder(volume);
  // A root with no room for the folder: the replaced file loses its entry and lives on in memory
  // for its opens, replaced in the same change as the rename.
  if (!folder.ok() && folder.error().code == Status::NoSpace) {
    renamed = volume.rename_leaving_target(from, to, keeper);
    if (!gone(volume, keeper)) kept = keeper;
    return renamed;
  }
  KX_ASSIGN_OR_RETURN(const bool made, std::move(folder));
  renamed = make_keeper(volume, keeper);
  if (renamed.ok()) renamed = volume.rename_keeping_target(from, to, keeper);
  // A rename whose write-through failed is made all the same, and keeps the target as one that
  // succeeded does.
  if (gone(volume, from)) {
    kept = keeper;
    return renamed;
  }
  (void)volume.unlink(keeper);
  drop_folder_if_made(volume, made);
  return renamed;
}

Result<void> prepare_set_aside(Volume& volume) {
  KX_TRY(make_folder(volume));
  return ok();
}

Result<void> purge_set_aside(Volume& volume) {
  auto listing = volume.readdir(kSetAsideFolder);
  if (!listing.ok()) {
    if (listing.error().code == Status::NotFound) return ok();
    return listing.error();
  }
  for (const DirEntry& entry : listing.value()) {
    if (entry.is_dir || !is_kept_name(entry.name)) continue;
    const std::string kept = std::string(kSetAsideFolder) + "/" + entry.name;
    // A set-aside file made read-only while it was open goes all the same; one still open stays.
    if (entry.read_only) (void)volume.set_read_only(kept, false);
    (void)volume.unlink(kept);
  }
  (void)volume.rmdir(kSetAsideFolder);  // refused while it holds anything
  return ok();
}

}  // namespace kx::kxfs
