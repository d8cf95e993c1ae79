// Caller paths as the FAT engine reads them, and the key under which opens of one path share a
// node.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/result.h"

namespace kx::kxfs {

// The engine path: the drive prefix ("0:"), "/" unless the path begins with one, the path, and
// no trailing "/" but the root's. Backslashes stay: the engine reads them as separators.
std::string fat_path(std::string_view drive_prefix, std::string_view path);

// The sharing key of an engine path: separators as one "/", ASCII letters lower-cased, every
// other byte unchanged.
std::string node_key(std::string_view engine_path);

// The engine ends a path at its first control byte, so "/keep\x01x" would name "/keep": such
// paths are refused with InvalidName before the engine sees them.
Result<void> check_path_bytes(std::string_view path, std::string_view word);

// The engine drops the dots and spaces a name ends with, so "report." would name "report" and a
// create, mkdir or rename to it would reach that entry: engine paths with a level ending in a dot
// or a space are refused with InvalidName.
Result<void> check_name_ends(std::string_view engine_path, std::string_view word);

// The folder levels of an engine path: its names between separators.
size_t path_depth(std::string_view engine_path);
// The engine path of the first `depth` levels, and the levels after them joined by "/" (empty
// when there are none). Both expect depth <= path_depth.
std::string path_head(std::string_view engine_path, size_t depth);
std::string path_tail(std::string_view engine_path, size_t depth);

}  // namespace kx::kxfs
