/*
 * Loads libfuse3 at run time with dlopen and fills a FuseLibrary table of function pointers
 * through dlsym. fuse_library() runs the load on its first call only, and every call returns that
 * table, or null if the open or any lookup failed.
 */
#include "fsp/fuse_library.h"

#include <dlfcn.h>

#include <mutex>

#include "fsp/fsp.h"

namespace kxwin {
namespace {

template <typename F>
bool resolve(void* handle, const char* name, F& out) {
  // dlsym gives a void*, which is cast to the field's own function-pointer type F.
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

// The versioned names are the ones the 3.12 headers bind to.
bool load(FuseLibrary& lib) {
  // RTLD_NOW resolves the library's symbols at open, so a broken library fails here instead of at
  // a later call.
  void* handle = dlopen("libfuse3.so.3", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  // The && chain stops at the first missing name, leaving the rest unset; the table is then never
  // handed out.
  const bool ok = resolve(handle, "fuse_new_31", lib.fuse_new) && resolve(handle, "fuse_mount", lib.fuse_mount) &&
                  resolve(handle, "fuse_unmount", lib.fuse_unmount) &&
                  resolve(handle, "fuse_destroy", lib.fuse_destroy) && resolve(handle, "fuse_exit", lib.fuse_exit) &&
                  resolve(handle, "fuse_loop_mt_312", lib.fuse_loop_mt) &&
                  resolve(handle, "fuse_get_context", lib.fuse_get_context) &&
                  resolve(handle, "fuse_loop_cfg_create", lib.fuse_loop_cfg_create) &&
                  resolve(handle, "fuse_loop_cfg_destroy", lib.fuse_loop_cfg_destroy) &&
                  resolve(handle, "fuse_loop_cfg_set_max_threads", lib.fuse_loop_cfg_set_max_threads) &&
                  resolve(handle, "fuse_loop_cfg_set_idle_threads", lib.fuse_loop_cfg_set_idle_threads) &&
                  resolve(handle, "fuse_opt_free_args", lib.fuse_opt_free_args) &&
                  resolve(handle, "fuse_get_session", lib.fuse_get_session) &&
                  resolve(handle, "fuse_session_fd", lib.fuse_session_fd) &&
                  resolve(handle, "fuse_session_custom_io", lib.fuse_session_custom_io);
  // A library missing a function is as good as none; it stays loaded, as a found one does.
  return ok;
}

}  // namespace

const FuseLibrary* fuse_library() {
  static FuseLibrary lib{};
  // A static initialised once, even with callers on several threads: a failed load is never
  // retried.
  static const bool loaded = load(lib);
  return loaded ? &lib : nullptr;
}

// STATUS_DLL_NOT_FOUND stands for a missing library and a missing function alike.
NTSTATUS FspLoad() { return fuse_library() != nullptr ? STATUS_SUCCESS : STATUS_DLL_NOT_FOUND; }

}  // namespace kxwin
