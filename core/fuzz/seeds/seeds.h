// The seed corpora of the fuzz targets, each made with the project's own code so that the fuzzer
// starts from well-formed inputs and mutates its way into the corners.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/result.h"

namespace kx::fuzz {

struct Seed {
  std::string name;  // the file name inside the target's corpus folder
  std::vector<uint8_t> bytes;
};

inline Seed text_seed(std::string name, std::string_view text) {
  return Seed{std::move(name), std::vector<uint8_t>(text.begin(), text.end())};
}

Result<std::vector<Seed>> policy_text_seeds();
Result<std::vector<Seed>> recovery_phrase_seeds();
Result<std::vector<Seed>> audit_log_seeds();
Result<std::vector<Seed>> container_open_seeds();
Result<std::vector<Seed>> fat_volume_seeds();

}  // namespace kx::fuzz
