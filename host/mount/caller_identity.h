// Who asks: the process behind a file request, described to the core's export-protection gate.
// Working it out costs reads of /proc, so each volume keeps a cache by process id, guarded
// against a reused id by the process's start time and against a new program in the same process
// (execve keeps the id and the start time) by the file its image was loaded from.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kx.h"

struct kxwin_volume;

namespace kxwin {

// The executable a process runs, as its file's device and inode; zero when unknown.
struct ImageFile {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const ImageFile&) const = default;
};

struct CallerIdentity {
  uint64_t creation = 0;  // the process's start time; 0 when unknown
  ImageFile image_file;
  std::string image;      // full path of the process image; empty when unknown
  std::string signer;     // Linux executables carry no embedded signature: always empty
  bool is_shell = false;
};

struct CallerCache {
  static constexpr size_t kBound = 512;
  CallerCache() {
    map.max_load_factor(1.0f);
    map.rehash(8);
  }
  std::mutex mutex;
  std::unordered_map<uint32_t, CallerIdentity> map;
};

// Where identities come from: /proc, or a stand-in in tests.
struct ProcessSource {
  bool (*start_time)(uint32_t pid, uint64_t* out);  // false: no such process (or not ours to see)
  ImageFile (*image_file)(uint32_t pid);
  bool (*image)(uint32_t pid, std::string* out);
};
const ProcessSource& proc_process_source();

// Whether a cached identity still describes the process now under its id: the same start time
// (the id was not reused) and the same image file (the process has not exec'd another program).
// Checked on every use of the cache.
bool is_same_program(const CallerIdentity& cached, uint64_t creation, const ImageFile& image_file);

CallerIdentity lookup_caller(CallerCache& cache, uint32_t pid, const ProcessSource& source = proc_process_source());
// The calling thread's record describing the requester of the operation in progress; valid until
// the thread's next call.
const kx_caller* current_caller(kxwin_volume* volume);
// Only opens for reading and reads ask the core's read policy, and only they need the requester:
// working it out costs reads of /proc on every call. Core calls that never ask are given no
// caller; an open gets one when `flags` ask for reading.
inline constexpr const kx_caller* kNoCaller = nullptr;
const kx_caller* caller_for_open(kxwin_volume* volume, int flags);

// ASCII case-insensitive.
bool ends_with_ci(const std::string& text, const char* suffix);
// The desktop's file managers and their thumbnail and indexing helpers.
bool is_shell_image(const std::string& image);

}  // namespace kxwin
