#include "logic/browser/private_temp_folder.h"

#include <stdlib.h>

#include <filesystem>

namespace lumetrax {

PrivateTempFolder::PrivateTempFolder(std::string base) : base_(std::move(base)) {}

PrivateTempFolder::~PrivateTempFolder() { Remove(); }

std::string PrivateTempFolder::DefaultBase() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

bool PrivateTempFolder::Ensure() {
  if (!path_.empty()) return true;
  // mkdtemp makes the folder with mode 0700 under a name nobody could have prepared.
  std::string pattern = base_ + "/lumetrax-open-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  path_ = std::move(pattern);
  return true;
}

bool PrivateTempFolder::Remove() {
  if (path_.empty()) return true;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) return false;
  path_.clear();
  return true;
}

}  // namespace lumetrax
