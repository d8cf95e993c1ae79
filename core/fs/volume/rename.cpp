// Renaming an entry, with the open files at or below it following it to their new names.
//
// The engine refuses to rename an entry that is open, and an open file remembers where its entry
// lay, so the open nodes that move are closed around the engine's rename and reopened under
// their new paths at their old file pointers; their file ids survive. Every check that can fail
// runs before a replaced target is removed, so a refused rename leaves both names as they were.
#include <algorithm>
#include <memory>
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
  const fat::FRESULT r = v.open_engine_file(*entry.node, fat::FA_OPEN_EXISTING, true);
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

Error unlink_error(fat::FRESULT r) {
  // The engine says "denied" for a folder that is not empty and for a read-only entry alike.
  if (r == fat::FR_DENIED) return Error(Status::NotEmpty, "rename: target directory not empty");
  if (r == fat::FR_LOCKED) return Error(Status::Busy, "rename: target is open");
  return fresult_to_error(r, "rename");
}

}  // namespace

Result<void> Volume::rename(std::string_view from, std::string_view to, bool replace) {
  FsOperation op;
  Impl& v = *impl_;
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
  if (replaces) KX_TRY(check_kinds(source, target));
  const size_t depth = path_depth(src);
  if ((source.attr & fat::AM_DIR) && path_depth(dst) > depth) {
    KX_ASSIGN_OR_RETURN(const bool inside, runs_through(dst, depth, source));
    if (inside) return Error(Status::InvalidArg, "rename: cannot move a directory into itself");
  }

  KX_ASSIGN_OR_RETURN(std::vector<RenameEntry> moving, collect_moving(v, depth, source, dst));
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
  // Open under a spelling the collection could not see, the engine would refuse the rename only
  // after the target is gone.
  fat::FILOC now{};
  const fat::FRESULT located = fat::f_locate(src.c_str(), &now);
  if (located != fat::FR_OK) return give_back(v, moving, moving.size(), fresult_to_error(located, "rename"));
  if (now.open) return give_back(v, moving, moving.size(), Error(Status::Busy, "rename: source is open"));
  if (replaces) {
    const fat::FRESULT r = fat::f_unlink(dst.c_str());
    if (r != fat::FR_OK) return give_back(v, moving, moving.size(), unlink_error(r));
  }

  // The engine's new name carries no drive prefix.
  const fat::FRESULT r = fat::f_rename(src.c_str(), dst.c_str() + v.drive_prefix.size());
  Result<void> result = ok();
  if (r == fat::FR_LOCKED) result = Error(Status::Busy, "rename: source is open");
  else if (r != fat::FR_OK) result = fresult_to_error(r, "rename");
  // A rename whose write-through failed is made all the same, and written with the next write-back:
  // its open files follow it as after one that succeeded, and the failure is reported.
  fat::FILOC left{};
  const fat::FRESULT source_now = r == fat::FR_OK ? fat::FR_NO_FILE : fat::f_locate(src.c_str(), &left);
  if (r != fat::FR_LOCKED && (source_now == fat::FR_NO_FILE || source_now == fat::FR_NO_PATH)) {
    for (RenameEntry& entry : moving) {
      v.unmap(*entry.node);
      entry.node->path = entry.new_path;
      entry.node->key = node_key(entry.new_path);
    }
  }
  Result<void> reopened = reopen_all(v, moving, moving.size());
  return result.ok() ? reopened : result;
}

}  // namespace kx::kxfs
