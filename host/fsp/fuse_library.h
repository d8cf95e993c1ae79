// libfuse3, loaded with dlopen at the first mount so that a machine without it still loads the
// host library. The functions the layer calls, resolved once per process.
#pragma once

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse.h>
#include <fuse_lowlevel.h>

namespace kxwin {

struct FuseLibrary {
  struct fuse* (*fuse_new)(struct fuse_args*, const struct fuse_operations*, size_t, void*);
  int (*fuse_mount)(struct fuse*, const char*);
  void (*fuse_unmount)(struct fuse*);
  void (*fuse_destroy)(struct fuse*);
  void (*fuse_exit)(struct fuse*);
  int (*fuse_loop_mt)(struct fuse*, struct fuse_loop_config*);
  struct fuse_context* (*fuse_get_context)();
  struct fuse_loop_config* (*fuse_loop_cfg_create)();
  void (*fuse_loop_cfg_destroy)(struct fuse_loop_config*);
  void (*fuse_loop_cfg_set_max_threads)(struct fuse_loop_config*, unsigned);
  void (*fuse_loop_cfg_set_idle_threads)(struct fuse_loop_config*, unsigned);
  void (*fuse_opt_free_args)(struct fuse_args*);
  struct fuse_session* (*fuse_get_session)(struct fuse*);
  int (*fuse_session_fd)(struct fuse_session*);
  int (*fuse_session_custom_io)(struct fuse_session*, const struct fuse_custom_io*, int);
};

// The loaded library, or null when it could not be loaded (then and on every later call).
const FuseLibrary* fuse_library();

}  // namespace kxwin
