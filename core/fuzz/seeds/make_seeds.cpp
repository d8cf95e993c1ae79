// Writes the seed corpus of every fuzz target (or of those named) below a folder, one subfolder
// per target. Other files in those folders, such as regression inputs, are left alone.
//   make_seeds <corpus-folder> [target...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "seeds/seeds.h"

namespace {

// Pairs a corpus subfolder name with the function that makes its seeds.
struct Target {
  std::string_view name;
  kx::Result<std::vector<kx::fuzz::Seed>> (*make)();
};

constexpr Target kTargets[] = {
    {"policy_text", kx::fuzz::policy_text_seeds},
    {"recovery_phrase", kx::fuzz::recovery_phrase_seeds},
    {"audit_log", kx::fuzz::audit_log_seeds},
    {"container_open", kx::fuzz::container_open_seeds},
    {"fat_volume", kx::fuzz::fat_volume_seeds},
};

// argv[1] is the folder, so target names start at argv[2]; with none every target is wanted, and a
// name matching no target selects nothing.
bool wanted(std::string_view name, int argc, char** argv) {
  if (argc <= 2) return true;
  for (int i = 2; i < argc; ++i)
    if (name == argv[i]) return true;
  return false;
}

bool write_seeds(const std::filesystem::path& folder, const Target& target) {
  auto seeds = target.make();
  if (!seeds.ok()) {
    std::fprintf(stderr, "make_seeds: %.*s: %s\n", static_cast<int>(target.name.size()), target.name.data(),
                 seeds.error().message.c_str());
    return false;
  }
  // Made only after the seeds succeed, so a failing target creates no folder.
  std::filesystem::create_directories(folder);
  for (const auto& seed : seeds.value()) {
    // Truncating overwrites a seed of the same name; other files in the folder stay.
    std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    // The first file that fails to write stops this target; files written before it remain.
    if (!out) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", (folder / seed.name).c_str());
      return false;
    }
  }
  std::printf("%.*s: %zu seeds\n", static_cast<int>(target.name.size()), target.name.data(), seeds.value().size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus-folder> [target...]\n");
    return 2;
  }
  bool all_written = true;
  // &= keeps later targets running after a failure; the exit code is 1 if any failed, 2 for bad
  // usage.
  for (const auto& target : kTargets)
    if (wanted(target.name, argc, argv)) all_written &= write_seeds(std::filesystem::path(argv[1]) / target.name, target);
  return all_written ? 0 : 1;
}
