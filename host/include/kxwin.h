/* CorbalantWinHost: the exported interface of the host library.
 *
 * The host mounts a begun file system of the core (kx_fs) as a folder that every program of the
 * user can use, and offers the application the per-user protection of secrets, the TPM device key
 * store, the capture guard and the user's idle time. Text crosses as UTF-8; buffers the library
 * hands out are released with kx_free. No exception leaves an export. */
#ifndef KXWIN_H
#define KXWIN_H

#include <stddef.h>
#include <stdint.h>

#include "kx.h"

#if defined(__GNUC__)
#define KXWIN_API __attribute__((visibility("default")))
#else
#define KXWIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- mount ---- */

/* A mounted file system, made by kxwin_mount and freed by kxwin_unmount. */
typedef struct kxwin_volume kxwin_volume;

typedef struct kxwin_mount_options {
  uint32_t size;                   /* the caller writes 40; not read */
  uint32_t pad0;
  const char* label;               /* the file system's name in mount and df; NULL: "Lumetrax" */
  uint8_t read_only;               /* non-zero: mounted read-only */
  uint8_t pad1[7];
  void (*on_unmount)(void* user);  /* may be NULL; called once by kxwin_unmount of a mounted volume */
  void* user;                      /* passed to on_unmount */
} kxwin_mount_options;

/* mount_point: a drive letter "X:" names <runtime dir>/lumetrax/X; any other text is a directory.
 * 0; -1 null argument; -2 FUSE missing, the mount point in use or a FUSE call failed; -99 other
 * failures. kxwin_last_error says why: a mount point in use or not empty as
 * "FspFileSystemSetMountPoint failed (drive letter in use?)", any other refusal of the mount point as
 * "FspFileSystemSetMountPoint failed: " and the cause (fusermount3's own last line, or the system's
 * words for a path that leads nowhere). *out is NULL unless it succeeds. */
KXWIN_API int kxwin_mount(kx_fs* fs, const char* mount_point, const kxwin_mount_options* opts, kxwin_volume** out);
/* Detaches the mount and returns only when no request handler can run any more, also while
 * programs still use files or folders inside it. The caller then ends the file system. NULL: 0. */
KXWIN_API int kxwin_unmount(kxwin_volume* volume);
/* 1 when non-NULL and mounted, else 0. */
KXWIN_API int kxwin_is_mounted(const kxwin_volume* volume);
/* The calling thread's text of its last kxwin_mount (empty after a success), or of the last
 * refusal of the user's configuration folder by the protection and TPM calls. Never NULL. */
KXWIN_API const char* kxwin_last_error(void);
/* 1 when /dev/fuse and fusermount3 exist; install_dir (when given) receives fusermount3's folder. */
KXWIN_API int kxwin_winfsp_installed(char* install_dir, size_t cch);

/* ---- per-user protection of secrets ---- */

/* 0, or -99 on any failure. *out is released with kx_free; wipe an unprotected copy first. */
KXWIN_API int kxwin_dpapi_protect(const void* in, uint32_t len, void** out, size_t* out_len);
KXWIN_API int kxwin_dpapi_unprotect(const void* in, uint32_t len, void** out, size_t* out_len);

/* ---- TPM device key store ---- */

/* 1 when a TPM answers, else 0. */
KXWIN_API int kxwin_tpm_available(void);
/* Fills ks with the TPM's wrap and unwrap (failures -10); 0 when ks is NULL or no TPM answers. */
KXWIN_API int kxwin_tpm_keystore(kx_keystore* ks);

/* ---- window services ---- */

/* window: the native window id. 1 when the window is kept out of screen captures; 0 when it is not
 * (a NULL window, or a desktop that offers no way to do it). */
KXWIN_API int kxwin_capture_guard(uintptr_t window, int on);
/* Seconds since the user's last input on the display; 0 when unknown. */
KXWIN_API uint32_t kxwin_idle_seconds(void);

#ifdef __cplusplus
}
#endif

#endif
