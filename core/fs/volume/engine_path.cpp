/*
 * Turns caller paths into the paths the FAT engine reads, and splits those into folder levels.
 * fat_path puts the drive prefix in front and trims trailing slashes. levels cuts the rest after
 * the prefix at either separator and drops empty names. node_key, path_depth, path_head, path_tail
 * and check_name_ends all work from those levels, so "0:/a//B/" and "0:\a\b" split alike.
 * check_path_bytes looks at the raw bytes instead and refuses control bytes with InvalidName.
 */
#include "fs/volume/engine_path.h"

#include <vector>

#include "fs/fat/engine.h"
#include "fs/volume_helpers.h"

namespace kx::kxfs {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Splits off the drive prefix ("N:") the volume puts in front of every engine path.
std::string_view prefix_of(std::string_view engine_path) {
  // The prefix runs through the first colon, so "0:/a" gives "0:"; a path with no colon has an
  // empty prefix.
  const size_t colon = engine_path.find(':');
  return colon == std::string_view::npos ? std::string_view() : engine_path.substr(0, colon + 1);
}

std::vector<std::string_view> levels(std::string_view engine_path) {
  std::vector<std::string_view> out;
  std::string_view rest = engine_path.substr(prefix_of(engine_path).size());
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    if (end > 0) out.push_back(rest.substr(0, end));
    // A run of separators yields no empty level: "0:/a//b/" splits into {"a", "b"}.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  return out;
}

}  // namespace

std::string fat_path(std::string_view drive_prefix, std::string_view path) {
  std::string out(drive_prefix);
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  while (out.size() > drive_prefix.size() + 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string node_key(std::string_view engine_path) {
  std::string key(prefix_of(engine_path));
  for (std::string_view level : levels(engine_path)) {
    key += '/';
    // Only A to Z are lowered, so the bytes of a non-ASCII letter such as C3 89 stay as they are.
    for (char c : level) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // A path with no levels, the root in any spelling, gets the one key of prefix plus "/".
  if (key.size() == prefix_of(engine_path).size()) key += '/';
  return key;
}

Result<void> check_path_bytes(std::string_view path, std::string_view word) {
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20) return fresult_to_error(fat::FR_INVALID_NAME, std::string(word));
  }
  return ok();
}

Result<void> check_name_ends(std::string_view engine_path, std::string_view word) {
  for (std::string_view level : levels(engine_path)) {
    // back() cannot reach an empty name, because levels never returns one.
    if (level.back() == '.' || level.back() == ' ') return fresult_to_error(fat::FR_INVALID_NAME, std::string(word));
  }
  return ok();
}

size_t path_depth(std::string_view engine_path) { return levels(engine_path).size(); }

std::string path_head(std::string_view engine_path, size_t depth) {
  std::string out(prefix_of(engine_path));
  const std::vector<std::string_view> all = levels(engine_path);
  for (size_t i = 0; i < depth && i < all.size(); ++i) (out += '/') += all[i];
  // Depth 0 names the root "0:/". For "0:/a/b/c" at depth 1 the head is "0:/a" and the tail is
  // "b/c".
  if (depth == 0) out += '/';
  return out;
}

std::string path_tail(std::string_view engine_path, size_t depth) {
  std::string out;
  const std::vector<std::string_view> all = levels(engine_path);
  for (size_t i = depth; i < all.size(); ++i) {
    if (!out.empty()) out += '/';
    out += all[i];
  }
  return out;
}

}  // namespace kx::kxfs
