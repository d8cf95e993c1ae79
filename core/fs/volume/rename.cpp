// Renaming an entry, with the open files at or below it following it to their new names.
//
// The engine refuses to rename an entry that is open, and an open file remembers where its entry
// lay, so the open nodes that move are closed around the engine's rename and reopened under
// their new paths at their old file pointers; their file ids survive. The engine replaces a target
// in the same change as the rename, so a refused rename leaves both names as they were.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/volume/engine_path.h"
#include "fs/volume/fs_lock.h"
#include "fs/volume/volume.h"
#include "fs/volume/volume_impl.h"
#include "fs/volume_helpers.h"

namespace kx::kxfs {
namespace {

struct RenameEntry {
  std::shared_ptr<OpenNode> node;
  uint32_t saved_fptr;
  std::string new_path;
};

bool same_entry(const fat::FILOC& a, const fat::FILOC& b) {
  return a.dir_clust == b.dir_clust && a.dir_ofs == b.dir_ofs;
}

// Whether the first `depth` levels of an engine path lead to the entry at `where`, so the path
// names that entry or lies below it, whatever spelling either was found by.
Result<bool> runs_through(const std::string& path, size_t depth, const fat::FILOC& where) {
  if (path_depth(path) < depth) return false;
  fat::FILOC here{};
  const fat::FRESULT r = fat::f_locate(path_head(path, depth).c_str(), &here);
  if (r == fat::FR_NO_FILE || r == fat::FR_NO_PATH) return false;
  KX_TRY(engine_result(r, "rename"));
  return same_entry(here, where);
}

// The open nodes at or below the source (an entry `depth` levels deep), with their new paths.
Result<std::vector<RenameEntry>> collect_moving(const Volume::Impl& v, size_t depth, const fat::FILOC& source,
                                                const std::string& dst) {
  std::vector<RenameEntry> moving;
  for (const auto& [key, node] : v.nodes_by_path) {
    KX_ASSIGN_OR_RETURN(const bool moves, runs_through(node->path, depth, source));
    if (!moves) continue;
    const std::string tail = path_tail(node->path, depth);
    moving.push_back({node, node->fil.fptr, tail.empty() ? dst : dst + "/" + tail});
  }
  // In path order, so a rename does the same thing every time.
  std::sort(moving.begin(), moving.end(),
            [](const RenameEntry& a, const RenameEntry& b) { return a.node->key < b.node->key; });
  return moving;
}

// Opens the engine file of a node again under its path, where it was.
fat::FRESULT reopen(Volume::Impl& v, const RenameEntry& entry) {
  const fat::FRESULT r = entry.node->entryless ? v.reopen_entryless(*entry.node)
                                               : v.open_engine_file(*entry.node, fat::FA_OPEN_EXISTING, true);
  if (r != fat::FR_OK) return r;
  fat::f_lseek(&entry.node->fil, entry.saved_fptr);  // every transfer seeks first anyway
  v.nodes_by_path.try_emplace(entry.node->key, entry.node);
  return fat::FR_OK;
}

// Reopens the first `count` entries. A node that cannot be reopened stays out of the path map;
// its ids answer "invalid file object" until they are closed. The first failure is the result.
Result<void> reopen_all(Volume::Impl& v, const std::vector<RenameEntry>& moving, size_t count) {
  for (size_t i = 0; i < count; ++i) v.unmap(*moving[i].node);
  Result<void> result = ok();
  for (size_t i = 0; i < count; ++i) {
    const fat::FRESULT r = reopen(v, moving[i]);
    if (r != fat::FR_OK && result.ok()) result = fresult_to_error(r, "rename: reopen");
  }
  return result;
}

// Numbers travel with the entries a rename moved: the new name has the source's, the keeper the
// replaced file's, and every place left behind a fresh one.
void carry_numbers(Volume::Impl& v, const std::string& dst, const std::string& keeper,
                   const std::vector<fat::FILOC>& vacated, uint64_t source_number, uint64_t target_number) {
  fat::FILOC landed{};
  fat::FILOC kept{};
  const bool has_landed = fat::f_locate(dst.c_str(), &landed) == fat::FR_OK;
  const bool has_kept = !keeper.empty() && fat::f_locate(keeper.c_str(), &kept) == fat::FR_OK;
  for (const fat::FILOC& place : vacated) {
    if ((has_landed && same_entry(place, landed)) || (has_kept && same_entry(place, kept))) continue;
    v.numbers.renew(place);
  }
  if (has_landed) v.numbers.carry(source_number, landed);
  if (has_kept) v.numbers.carry(target_number, kept);
}

// Undoes the closes of a rename that failed before the engine renamed anything.
Error give_back(Volume::Impl& v, const std::vector<RenameEntry>& moving, size_t closed, Error error) {
  static_cast<void>(reopen_all(v, moving, closed));
  return error;
}

Result<void> check_kinds(const fat::FILOC& source, const fat::FILOC& target) {
  const bool source_dir = (source.attr & fat::AM_DIR) != 0;
  const bool target_dir = (target.attr & fat::AM_DIR) != 0;
  if (source_dir && !target_dir) return Error(Status::NotDirectory, "rename: target is not a directory");
  if (!source_dir && target_dir) return Error(Status::IsDirectory, "rename: target is a directory");
  return ok();
}

// The engine says "denied" alike for a target folder that is not empty, a read-only target file
// and a folder too full for the new name: the first two are told apart before it is asked.
Result<void> check_replaceable(const std::string& dst, const fat::FILOC& target) {
  if (!(target.attr & fat::AM_DIR)) {
    if (target.attr & fat::AM_RDO) return Error(Status::ReadOnly, "rename: target is read-only");
    return ok();
  }
  fat::DIR dir{};
  KX_TRY(engine_result(fat::f_opendir(&dir, dst.c_str()), "rename"));
  auto info = std::make_unique<fat::FILINFO>();
  const fat::FRESULT r = fat::f_readdir(&dir, info.get());
  fat::f_closedir(&dir);
  KX_TRY(engine_result(r, "rename"));
  if (info->fname[0] != '\0') return Error(Status::NotEmpty, "rename: target directory not empty");
  return ok();
}

// The engine's refusal of a rename, in the caller's words.
Error rename_error(fat::FRESULT r, bool replaces) {
  if (r == fat::FR_LOCKED) return Error(Status::Busy, replaces ? "rename: target is open" : "rename: source is open");
  return fresult_to_error(r, "rename");
}

// The body of the renames, under the volume's lock. `keeper`: the engine path of an empty file
// that takes a replaced file's data, or empty. With `entryless`, `keeper` is a path no entry has,
// where the replaced file's opens keep it.
Result<void> rename_locked(Volume::Impl& v, std::string_view from, std::string_view to, bool replace,
                           const std::string& keeper, bool entryless = false) {
  if (is_root_path(from) || is_root_path(to)) return Error(Status::InvalidArg, "rename: root cannot be renamed");
  KX_ASSIGN_OR_RETURN(const std::string src, v.checked_path(from, "rename"));
  KX_ASSIGN_OR_RETURN(const std::string dst, v.checked_path(to, "rename"));

  fat::FILOC source{};
  KX_TRY(engine_result(fat::f_locate(src.c_str(), &source), "rename"));
  // A target that is the source entry under another spelling (case, short alias, trailing dot)
  // is not replaced: the engine renames an entry onto itself.
  fat::FILOC target{};
  const bool replaces = fat::f_locate(dst.c_str(), &target) == fat::FR_OK && !same_entry(source, target);
  if (replaces && !replace) return Error(Status::Exists, "rename: target exists");
  if (replaces) {
    KX_TRY(check_kinds(source, target));
    KX_TRY(check_replaceable(dst, target));
  }
  const size_t depth = path_depth(src);
  if ((source.attr & fat::AM_DIR) && path_depth(dst) > depth) {
    KX_ASSIGN_OR_RETURN(const bool inside, runs_through(dst, depth, source));
    if (inside) return Error(Status::InvalidArg, "rename: cannot move a directory into itself");
  }
  const bool keeps = replaces && !keeper.empty();
  std::vector<fat::FILOC> vacated{source};
  if (replaces) vacated.push_back(target);
  fat::FILOC keeper_place{};
  if (keeps && fat::f_locate(keeper.c_str(), &keeper_place) == fat::FR_OK) vacated.push_back(keeper_place);
  const uint64_t source_number = v.numbers.at(source);
  const uint64_t target_number = replaces ? v.numbers.at(target) : 0;
  std::optional<FileStat> target_shown;
  if (keeps && entryless) {
    KX_ASSIGN_OR_RETURN(target_shown, v.stat_entry(dst, v.open_node_at(dst)));
  }

  KX_ASSIGN_OR_RETURN(std::vector<RenameEntry> moving, collect_moving(v, depth, source, dst));
  // The replaced file's opens follow its data to the keeper.
  if (keeps) {
    KX_ASSIGN_OR_RETURN(std::vector<RenameEntry> held, collect_moving(v, path_depth(dst), target, keeper));
    moving.insert(moving.end(), held.begin(), held.end());
  }
  // From here on the files that move are written through, and the names may change.
  ChangeNote note(v);
  // Files whose last close failed are closed for good now; they have no ids to follow the name.
  for (auto it = moving.begin(); it != moving.end();) {
    if (it->node->open_count > 0) {
      ++it;
      continue;
    }
    const fat::FRESULT r = v.close_node(*it->node);
    if (r != fat::FR_OK && r != fat::FR_INVALID_OBJECT) return fresult_to_error(r, "rename: close open file");
    it = moving.erase(it);
  }
  for (size_t closed = 0; closed < moving.size(); ++closed) {
    const fat::FRESULT r = fat::f_close(&moving[closed].node->fil);
    if (r != fat::FR_OK) return give_back(v, moving, closed, fresult_to_error(r, "rename: close open file"));
  }
  // Open under a spelling the collection could not see, the engine refuses the rename.
  fat::FILOC now{};
  const fat::FRESULT located = fat::f_locate(src.c_str(), &now);
  if (located != fat::FR_OK) return give_back(v, moving, moving.size(), fresult_to_error(located, "rename"));
  if (now.open) return give_back(v, moving, moving.size(), Error(Status::Busy, "rename: source is open"));

  // The engine's new name carries no drive prefix. The replaced entry goes in the same change.
  const fat::FRESULT r =
      target_shown ? fat::f_rename_leaving_chain(src.c_str(), dst.c_str() + v.drive_prefix.size())
                   : fat::f_rename_replacing(src.c_str(), dst.c_str() + v.drive_prefix.size(), replace,
                                             keeps ? keeper.c_str() : nullptr);
  const Result<void> result = r == fat::FR_OK ? ok() : rename_error(r, replaces);
  // A rename whose write-through failed is made all the same, and written with the next write-back:
  // its open files follow it as after one that succeeded, and the failure is reported.
  fat::FILOC left{};
  const fat::FRESULT source_now = r == fat::FR_OK ? fat::FR_NO_FILE : fat::f_locate(src.c_str(), &left);
  if (source_now == fat::FR_NO_FILE || source_now == fat::FR_NO_PATH) {
    carry_numbers(v, dst, keeps ? keeper : std::string(), vacated, source_number, target_number);
    for (RenameEntry& entry : moving) {
      v.unmap(*entry.node);
      // The replaced file's opens, and only they, go where the keeper's path leads.
      if (target_shown && entry.new_path == keeper) entry.node->entryless = target_shown;
      entry.node->path = entry.new_path;
      entry.node->key = node_key(entry.new_path);
    }
  }
  Result<void> reopened = reopen_all(v, moving, moving.size());
  return result.ok() ? reopened : result;
}

}  // namespace

Result<void> Volume::rename(std::string_view from, std::string_view to, bool replace) {
  FsOperation op;
  return rename_locked(*impl_, from, to, replace, {});
}

Result<void> Volume::rename_keeping_target(std::string_view from, std::string_view to, std::string_view keeper) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::string kept, impl_->checked_path(keeper, "rename"));
  return rename_locked(*impl_, from, to, true, kept);
}

Result<void> Volume::rename_leaving_target(std::string_view from, std::string_view to, std::string_view kept) {
  FsOperation op;
  KX_ASSIGN_OR_RETURN(const std::string kpath, impl_->checked_path(kept, "rename"));
  KX_ASSIGN_OR_RETURN(const std::string dst, impl_->checked_path(to, "rename"));
  // A target no one holds goes as a plain rename frees it.
  if (impl_->open_node_at(dst) == nullptr) return rename_locked(*impl_, from, to, true, {});
  return rename_locked(*impl_, from, to, true, kpath, true);
}

}  // namespace kx::kxfs
