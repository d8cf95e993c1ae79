/* CorbalantCore: the exported interface of the core library.
 *
 * Every operation returns a status code (0 success, negative failure; kx_status_name names it) and
 * leaves a message for the calling thread in kx_last_error_message. Text and buffers the library
 * hands out are released with kx_free. Records that begin with a uint32 size are read and written
 * up to the caller's size of the record; fields past it read as zero (their defaults). */
#ifndef KX_H
#define KX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KX_API __attribute__((visibility("default")))
#else
#define KX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- frame ---- */

/* The process behind a file request. */
typedef struct kx_caller {
  uint32_t size;          /* the caller's size of this record (40) */
  uint32_t pid;           /* requesting process id */
  uint32_t reserved;      /* passed back unchanged to an ask callback; 0 */
  uint32_t pad0;
  const char* image_path; /* UTF-8 full path of the process image; NULL = unknown */
  const char* signer;     /* UTF-8 display name of the image's signer; NULL = none */
  uint8_t is_shell;       /* non-zero: a shell process (always denied under export protection) */
  uint8_t pad1[7];
} kx_caller;

KX_API int kx_abi_version(void);
KX_API const char* kx_status_name(int code);
KX_API const char* kx_last_error_message(void);
KX_API void kx_free(void* p);
KX_API void kx_secure_zero(void* p, size_t n);

/* ---- services ---- */

/* Progress of a shred: bytes written over both overwrite passes, of total = twice the file size. */
typedef void (*kx_progress_callback)(void* user, uint64_t done, uint64_t total);

/* Overwrites the file with random bytes, then zeros, empties it, gives it a random name and deletes
 * it. The audit event names a hash of the path, never the path. */
KX_API int kx_shred_file(const char* path, kx_progress_callback progress, void* user);

/* Bit 0: a crashing process leaves no memory image (core dump) on disk. Always 0. */
KX_API int kx_harden_process(uint32_t flags);
/* 0 (very weak) to 4 (very strong); NULL or length 0 gives 0. */
KX_API int kx_password_score(const char* password, size_t length);

/* ---- access policy ---- */

/* What the policy does with a caller. Any other value a caller passes in reads as ask. */
typedef enum kx_policy_action {
  KX_POLICY_ALLOW = 0,
  KX_POLICY_DENY = 1,
  KX_POLICY_ASK = 2
} kx_policy_action;

/* ---- recovery phrase ---- */

/* A 32-byte recovery secret as 24 lower-case words separated by single spaces. *phrase is released
 * with kx_free; it spells out the secret, so wipe it with kx_secure_zero first. */
KX_API int kx_recovery_encode(const uint8_t secret[32], char** phrase);
/* Reads a phrase in any case, with any non-letters between the words (numbering included); writes
 * out only on success. The phrase is only read: the caller wipes it. */
KX_API int kx_recovery_decode(const char* phrase, uint8_t out[32]);

/* ---- audit log ---- */

/* An open audit log: encrypted, hash-chained records of security events in one file. */
typedef struct kx_audit kx_audit;

/* Opens or creates the log at path with a 32-byte key, which is only read (the caller wipes it).
 * Beyond max_bytes (0: 8 MiB) the next append moves the file to path + ".1" and starts a new one. */
KX_API int kx_audit_open(const char* path, const uint8_t* key, size_t key_len, uint64_t max_bytes, kx_audit** out);
/* Also clears the process default when it is this log. No other call may use the handle meanwhile. */
KX_API void kx_audit_close(kx_audit* audit);
/* event: its low 8 bits are stored; container_hex: 32 hex digits, NULL for none; detail: UTF-8 of at
 * most 4096 bytes, NULL for none. */
KX_API int kx_audit_append(kx_audit* audit, int event, const char* container_hex, int result, const char* detail);
KX_API int kx_audit_head(kx_audit* audit, uint8_t out[32]);
/* 1 when head is the log's head, 0 otherwise. */
KX_API int kx_audit_verify_head(kx_audit* audit, const uint8_t head[32]);
/* 1 when head is a chain value of the current file (a head saved earlier), 0 otherwise. */
KX_API int kx_audit_contains_head(kx_audit* audit, const uint8_t head[32]);
/* Records in the current file. */
KX_API uint64_t kx_audit_entries(kx_audit* audit);
/* 1 when opening cut a damaged tail off the file. */
KX_API int kx_audit_repaired_on_open(kx_audit* audit);
/* Makes the log (NULL: none) the one the library writes its own events to. Returns 0. */
KX_API int kx_audit_set_default(kx_audit* audit);
/* The newest last_n records (0: all) as a JSON array, released with kx_free; chain_ok (may be NULL)
 * tells whether the chain verified up to the head. */
KX_API int kx_audit_export_json(kx_audit* audit, size_t last_n, char** json, bool* chain_ok);
/* 16 hex digits and a NUL naming a file in a detail without revealing its path. */
KX_API int kx_audit_hash_name(const char* name, char out[17]);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(kx_caller) == 40, "kx_caller layout");
static_assert(offsetof(kx_caller, pid) == 4 && offsetof(kx_caller, reserved) == 8 &&
                  offsetof(kx_caller, image_path) == 16 && offsetof(kx_caller, signer) == 24 &&
                  offsetof(kx_caller, is_shell) == 32,
              "kx_caller layout");
static_assert(sizeof(kx_policy_action) == 4, "kx_policy_action crosses the interface as a 32-bit int");
#endif

#endif /* KX_H */
