#include "mount/caller_identity.h"

#include "fsp/fsp.h"
#include "mount/volume.h"

namespace kxwin {
namespace {

constexpr const char* kShellSuffixes[] = {
    "/nautilus",  "/nemo",         "/caja",     "/dolphin",           "/thunar",           "/pcmanfm",
    "/pcmanfm-qt", "/tumblerd", "/tracker-miner-fs-3", "/tracker-extract-3", "/baloo_file", "/baloo_file_extractor",
};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct ThreadCaller {
  kx_caller record{};
  std::string image;
  std::string signer;
};

}  // namespace

bool ends_with_ci(const std::string& text, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (fold(text[text.size() - n + i]) != fold(suffix[i])) return false;
  return true;
}

bool is_shell_image(const std::string& image) {
  for (const char* suffix : kShellSuffixes)
    if (ends_with_ci(image, suffix)) return true;
  return false;
}

bool is_same_program(const CallerIdentity& cached, uint64_t creation, const ImageFile& image_file) {
  return cached.creation == creation && cached.image_file == image_file;
}

CallerIdentity lookup_caller(CallerCache& cache, uint32_t pid, const ProcessSource& source) {
  // Pid 0: the kernel, or a process of another pid namespace that cannot be named here.
  uint64_t creation = 0;
  if (pid == 0 || !source.start_time(pid, &creation)) return {};
  const ImageFile image_file = source.image_file(pid);
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.map.find(pid);
    if (it != cache.map.end() && is_same_program(it->second, creation, image_file)) return it->second;
  }
  CallerIdentity identity;
  identity.creation = creation;
  identity.image_file = image_file;
  if (source.image(pid, &identity.image)) identity.is_shell = is_shell_image(identity.image);
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.map.size() > CallerCache::kBound) cache.map.clear();
  cache.map.insert_or_assign(pid, identity);
  return identity;
}

const kx_caller* current_caller(kxwin_volume* volume) {
  thread_local ThreadCaller caller;
  caller.record = kx_caller{};
  caller.record.size = sizeof(kx_caller);
  caller.record.pid = FspFileSystemOperationProcessIdF();
  CallerIdentity identity = lookup_caller(volume->callers, caller.record.pid);
  caller.image = std::move(identity.image);
  caller.signer = std::move(identity.signer);
  caller.record.image_path = caller.image.empty() ? nullptr : caller.image.c_str();
  caller.record.signer = caller.signer.empty() ? nullptr : caller.signer.c_str();
  caller.record.is_shell = identity.is_shell ? 1 : 0;
  return &caller.record;
}

const kx_caller* caller_for_open(kxwin_volume* volume, int flags) {
  return (flags & KX_FS_O_READ) != 0 ? current_caller(volume) : kNoCaller;
}

}  // namespace kxwin
