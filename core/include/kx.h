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
/* Where opening kept the bytes it cut off (path + ".cut-N", a new file), released with kx_free; an
 * empty text when it cut nothing. */
KX_API int kx_audit_cut_path(kx_audit* audit, char** path);
/* Makes the log (NULL: none) the one the library writes its own events to. Returns 0. */
KX_API int kx_audit_set_default(kx_audit* audit);
/* The newest last_n records (0: all) as a JSON array, released with kx_free; chain_ok (may be NULL)
 * tells whether the chain verified up to the head. */
KX_API int kx_audit_export_json(kx_audit* audit, size_t last_n, char** json, bool* chain_ok);
/* 16 hex digits and a NUL naming a file in a detail without revealing its path. */
KX_API int kx_audit_hash_name(const char* name, char out[17]);

/* ---- vaults ---- */

/* An open container. Made by kx_vault_create or a kx_vault_open* call, freed by kx_vault_close. */
typedef struct kx_vault kx_vault;

/* What kx_vault_create makes; a zero field takes its default. */
typedef struct kx_create_params {
  uint32_t size;              /* the caller's size of this record (56) */
  uint32_t pad0;
  uint64_t size_bytes;        /* data capacity, rounded up to whole blocks */
  uint32_t block_size;        /* plaintext bytes per block, a multiple of 4096 up to 1 MiB; 0: 16384 */
  uint32_t kdf;               /* 0: the default (Argon2id); 2: scrypt; any other value: Argon2id */
  uint32_t kdf_memcost;       /* Argon2id KiB or scrypt N; 0: 262144 */
  uint32_t kdf_iterations;    /* 0: 3 */
  uint32_t kdf_lanes;         /* 0: 4 */
  uint8_t disguised;          /* non-zero: no plain byte in the file; the opener names the profile */
  uint8_t disguise_profile;   /* 0..3, the key-derivation costs of a disguised container */
  uint8_t header_flag;        /* stored as given and reported by kx_vault_geometry */
  uint8_t pad1;
  uint8_t reserved[8];
  const char* volume_label;   /* UTF-8 label of the new file system; NULL: "CORBALANT" */
} kx_create_params;

/* How a container is opened. Passing NULL instead turns panic_wipe on and everything else off. */
typedef struct kx_open_options {
  uint32_t size;              /* the caller's size of this record (12) */
  uint8_t disguised;          /* non-zero: the container is disguised with disguise_profile */
  uint8_t disguise_profile;
  uint8_t read_only;          /* non-zero: no writer lock, nothing written, no lockout counting */
  uint8_t panic_wipe;         /* non-zero: the panic password destroys the key material on disk */
  uint32_t reserved;
} kx_open_options;

/* What kx_vault_geometry reports. */
typedef struct kx_geometry {
  uint32_t size;              /* the caller's size of this record; 80 afterwards */
  uint32_t block_size;
  uint64_t data_blocks;
  uint64_t meta_blocks;
  uint64_t file_bytes;        /* the size the container file has */
  uint64_t write_counter;     /* a snapshot: it moves while a file system writes */
  uint8_t disguised;
  uint8_t header_flag;
  uint8_t read_only;
  uint8_t slot_mask;          /* bit i: key slot i (0 password, 1 recovery, 2 device, 3 panic) is present */
  char container_id[33];      /* 32 lowercase hex digits and a NUL */
  uint8_t pad[3];
} kx_geometry;

/* A device key store, such as the TPM: wrap seals a 32-byte device secret into a blob it allocates
 * with malloc (released by its receiver with kx_free); unwrap returns 0 only when exactly secret_len
 * bytes came back. Any other result is the key store's own status. */
typedef struct kx_keystore {
  int (*wrap)(void* user, const uint8_t* secret, size_t secret_len, void** blob, size_t* blob_len);
  int (*unwrap)(void* user, const void* blob, size_t blob_len, uint8_t* secret, size_t secret_len);
  void* user;
} kx_keystore;

/* Passwords and raw secrets are copied and the caller's bytes wiped at once: pass writable memory.
 * A recovery phrase is only read. */
KX_API int kx_vault_create(const char* path, void* password, size_t password_len, const kx_create_params* params,
                           kx_vault** out);
KX_API int kx_vault_open(const char* path, void* password, size_t password_len, const kx_open_options* options,
                         kx_vault** out);
KX_API int kx_vault_open_with_recovery_phrase(const char* path, const char* phrase, const kx_open_options* options,
                                              kx_vault** out);
/* slot 1 (recovery) or 2 (device) with its 32-byte secret. */
KX_API int kx_vault_open_with_secret(const char* path, int slot, void* secret, size_t secret_len,
                                     const kx_open_options* options, kx_vault** out);
/* blob: what the key store's wrap made when the device was bound. */
KX_API int kx_vault_open_with_device(const char* path, const kx_open_options* options, const kx_keystore* keystore,
                                     const void* blob, size_t blob_len, kx_vault** out);
/* Stores a moved write counter, wipes the keys and releases the writer lock. */
KX_API void kx_vault_close(kx_vault* vault);
KX_API int kx_vault_geometry(const kx_vault* vault, kx_geometry* out);
/* 1 when key slot `slot` (0..3) holds the master key, else 0. */
KX_API int kx_vault_has_slot(const kx_vault* vault, int slot);
/* The plain lockout state, read without a key; 0 and 0 for a disguised container. Both outputs
 * are optional; locked_until holds the signed Unix time's bits. */
KX_API int kx_vault_lockout(const char* path, uint32_t* failed_attempts, uint64_t* locked_until);

/* ---- key slots ---- */

/* Each change is audited and needs a vault opened writable whose keys still exist. Passwords are
 * copied and the caller's bytes wiped at once. */

/* A password that opens nothing and, with panic_wipe, destroys the key material when tried. It must
 * differ from the password. */
KX_API int kx_vault_add_panic_slot(kx_vault* vault, void* password, size_t password_len);
/* A new random recovery secret, replacing any earlier one; secret_out receives it. */
KX_API int kx_vault_add_recovery_slot(kx_vault* vault, uint8_t secret_out[32]);
/* The same, handed over as a recovery phrase, released with kx_free (wipe it with kx_secure_zero
 * first). On failure the earlier recovery secret still opens. */
KX_API int kx_vault_add_recovery_phrase(kx_vault* vault, char** phrase);
/* Binds a new random device secret, wrapped by the key store; *blob (released with kx_free) is what
 * kx_vault_open_with_device later takes. A failing wrap returns the key store's own status. */
KX_API int kx_vault_bind_device(kx_vault* vault, const kx_keystore* keystore, void** blob, size_t* blob_len);
/* The new password must differ from the panic password. */
KX_API int kx_vault_change_password(kx_vault* vault, void* old_password, size_t old_len, void* new_password,
                                    size_t new_len);
/* Slot 1 (recovery), 2 (device) or 3 (panic); the password slot stays. */
KX_API int kx_vault_remove_slot(kx_vault* vault, int slot);
/* Overwrites every key slot and the sealed header on disk and wipes the keys: nothing opens the
 * container again. The handle stays valid until kx_vault_close and fails every key operation. */
KX_API int kx_vault_destroy_keys(kx_vault* vault);

/* ---- a vault's access policy ---- */

/* Answers the policy's "ask" for a caller: 0 allow, 1 deny, anything else deny. The caller record
 * and path (the file's path inside the container) are valid only during the call. No core lock is
 * held while it runs, so it may take its time and call back into the library. */
typedef kx_policy_action (*kx_ask_callback)(void* user, const kx_caller* caller, const char* path);
/* Learns of every read that export protection refused, after the refusal was audited. */
typedef void (*kx_deny_callback)(void* user, const kx_caller* caller, const char* path);

/* The setters and the callback installers leave the thread's last error as it was on success. */

/* action: 0 allow, 1 deny, any other value ask. */
KX_API int kx_policy_set_default(kx_vault* vault, int action);
/* key: a signer name or an image path, compared byte for byte. Forgets the answer remembered for it. */
KX_API int kx_policy_set_rule(kx_vault* vault, const char* key, int action);
/* An absent or empty key is no error. */
KX_API int kx_policy_remove_rule(kx_vault* vault, const char* key);
KX_API int kx_policy_clear_rules(kx_vault* vault);
/* While on, every read of the vault's files asks the policy; while off, every caller may read. */
KX_API int kx_policy_set_export_protection(kx_vault* vault, bool on);
/* The same effect: re-applies a saved setting after an unlock. */
KX_API int kx_policy_restore_export_protection(kx_vault* vault, bool on);
/* The policy text, released with kx_free. */
KX_API int kx_policy_export(kx_vault* vault, char** text);
/* Replaces protection, default and rules from a policy text; a bad text changes nothing. */
KX_API int kx_policy_import(kx_vault* vault, const char* text);
/* fn NULL removes the callback: every later ask is then a denial. */
KX_API int kx_policy_set_ask_callback(kx_vault* vault, kx_ask_callback fn, void* user);
/* fn NULL removes the callback. */
KX_API int kx_policy_set_deny_callback(kx_vault* vault, kx_deny_callback fn, void* user);

/* ---- file system ---- */

/* A vault's file system, begun by kx_fs_begin and ended by kx_fs_end (or by kx_vault_close and
 * kx_vault_destroy_keys, after which the pointer is dead). At most one per vault at a time. Paths
 * are UTF-8 with "/" separators, relative to the volume's root ("", "/" and a lone backslash name
 * the root); times are Unix seconds. Any number of threads may call the operations at once; none
 * may run while the file system is ended. */
typedef struct kx_fs kx_fs;

/* Open flags of a file in an open vault. Create, truncate, exclusive and append need
 * KX_FS_O_WRITE; exclusive wins over truncate, truncate over create. Append changes nothing:
 * every write goes to the offset its caller names. Other bits are ignored. */
enum {
  KX_FS_O_READ = 0x01,
  KX_FS_O_WRITE = 0x02,
  KX_FS_O_CREATE = 0x04,
  KX_FS_O_TRUNCATE = 0x08,
  KX_FS_O_EXCLUSIVE = 0x10,
  KX_FS_O_APPEND = 0x20
};

typedef struct kx_fs_params {
  uint32_t size;         /* the caller's size of this record (8) */
  uint32_t cache_blocks; /* block cache capacity; 0: 4096; below 8: 8 */
} kx_fs_params;

typedef struct kx_fs_stat {
  uint64_t size;    /* bytes; 0 for a directory */
  int64_t mtime;    /* modification stamp (0: none) */
  int64_t crtime;   /* creation stamp (0: none) */
  uint8_t is_dir;
  uint8_t read_only;
  uint8_t hidden;
  uint8_t reserved[5]; /* zero */
} kx_fs_stat;

/* A file's attributes with its number, for a host that shows the vault's files to programs. */
typedef struct kx_fs_numbered_stat {
  uint32_t size;         /* the caller's size of this record (48; 0 counts as 48); no byte past it is written */
  uint32_t pad0;
  kx_fs_stat stat;
  uint64_t file_number;  /* one per file whatever the spelling of its name; a file keeps it through
                            renames, an open or set-aside one too, and a name a rename lands on
                            shows the number of the file that came; the root is 1 */
} kx_fs_numbered_stat;

typedef struct kx_fs_volume_info {
  uint64_t total_bytes;   /* data clusters times the cluster size */
  uint64_t free_bytes;
  uint32_t cluster_bytes;
  uint32_t fat_bits;      /* 12, 16 or 32 */
} kx_fs_volume_info;

/* One entry of a listing: its long name and attributes, valid only during the call. The callback
 * runs with no lock of the file system held, so it may call kx_fs_* again. */
typedef void (*kx_fs_readdir_cb)(void* user, const char* name, const kx_fs_stat* stat);
/* The same with each entry's number; the record's size field holds its full size. */
typedef void (*kx_fs_readdir_numbered_cb)(void* user, const char* name, const kx_fs_numbered_stat* stat);

/* params NULL: defaults. *out is NULL unless it succeeds. */
KX_API int kx_fs_begin(kx_vault* vault, const kx_fs_params* params, kx_fs** out);
/* Closes every handle still open, flushes and frees the file system. NULL does nothing. */
KX_API void kx_fs_end(kx_fs* fs);

/* caller (may be NULL) is the process that asks: export protection decides by it whether a file may
 * be opened for reading and read. Handles count from 1 and are never reused within a kx_fs. */
KX_API int kx_fs_open(kx_fs* fs, const char* path, int flags, const kx_caller* caller, uint64_t* handle_out);
/* *done: the bytes read, 0 at or past the end of the file. A block that fails its integrity check
 * fails the reads that reach it, and only those. */
KX_API int kx_fs_read(kx_fs* fs, uint64_t handle, uint64_t offset, void* buf, size_t len, const kx_caller* caller,
                      size_t* done);
/* A write past the end fills the gap with zeros. */
KX_API int kx_fs_write(kx_fs* fs, uint64_t handle, uint64_t offset, const void* buf, size_t len,
                       const kx_caller* caller, size_t* done);
KX_API int kx_fs_truncate(kx_fs* fs, uint64_t handle, uint64_t size, const kx_caller* caller);
/* Makes everything written so far durable in the container file, this file's data included. */
KX_API int kx_fs_fsync(kx_fs* fs, uint64_t handle);
/* The handle is gone afterwards even when the close reports an error. Like a POSIX close, it writes
 * the file through to the container file but makes nothing durable: fsync, sync and end do. */
KX_API int kx_fs_release(kx_fs* fs, uint64_t handle);

KX_API int kx_fs_getattr(kx_fs* fs, const char* path, const kx_caller* caller, kx_fs_stat* out);
/* The file a handle has open, whatever became of its name since. */
KX_API int kx_fs_fgetattr(kx_fs* fs, uint64_t handle, const kx_caller* caller, kx_fs_stat* out);
/* Calls cb once per entry of the folder ("." and ".." are not listed). */
KX_API int kx_fs_readdir(kx_fs* fs, const char* path, const kx_caller* caller, kx_fs_readdir_cb cb, void* user);
/* The three above with the file numbers. */
KX_API int kx_fs_getattr_numbered(kx_fs* fs, const char* path, const kx_caller* caller, kx_fs_numbered_stat* out);
KX_API int kx_fs_fgetattr_numbered(kx_fs* fs, uint64_t handle, const kx_caller* caller, kx_fs_numbered_stat* out);
KX_API int kx_fs_readdir_numbered(kx_fs* fs, const char* path, const kx_caller* caller, kx_fs_readdir_numbered_cb cb,
                                  void* user);
KX_API int kx_fs_mkdir(kx_fs* fs, const char* path, const kx_caller* caller);
KX_API int kx_fs_rmdir(kx_fs* fs, const char* path, const kx_caller* caller);
KX_API int kx_fs_unlink(kx_fs* fs, const char* path, const kx_caller* caller);
/* Replaces an existing target of the same kind; open files follow their new name. */
KX_API int kx_fs_rename(kx_fs* fs, const char* from, const char* to, const kx_caller* caller);
KX_API int kx_fs_truncate_path(kx_fs* fs, const char* path, uint64_t size, const kx_caller* caller);
KX_API int kx_fs_utimens(kx_fs* fs, const char* path, int64_t mtime_unix, const kx_caller* caller);
KX_API int kx_fs_set_read_only(kx_fs* fs, const char* path, int read_only, const kx_caller* caller);
KX_API int kx_fs_statfs(kx_fs* fs, kx_fs_volume_info* out);

/* The folder of files removed while still open: a host that lets programs remove an open file takes
 * the name away at once by moving the file here, and removes it (kx_fs_unlink) at its last close.
 * Nothing can be made in this folder, and nothing moved into or out of it, but by the call below. */
#define KX_FS_SET_ASIDE_FOLDER "/.lumetrax-unlinked"
/* Moves the file at path into the folder under a new name, written to kept (a buffer of kept_len
 * bytes, 42 at least) as its path; open handles follow it. A move whose write to the container file
 * failed is made all the same and reported as failed: kept holds the new path whenever the file
 * moved, and "" when it did not. */
KX_API int kx_fs_set_aside(kx_fs* fs, const char* path, char* kept, size_t kept_len);
/* Renames from over to as kx_fs_rename does. A target file that is still open keeps its data in
 * the folder, moved there in the same change as the rename, where its open handles follow it; a
 * rename that fails before that change leaves the target as it was. kept (a buffer of kept_len
 * bytes, 42 at least) receives the target's path in the folder whenever it went there, the
 * rename's write to the container file failed or not, and "" otherwise. */
KX_API int kx_fs_rename_setting_aside(kx_fs* fs, const char* from, const char* to, char* kept, size_t kept_len);
/* Makes the folder unless it is there: a host that makes it when it starts needs no room in the root
 * to set a file aside later. It stays until kx_fs_purge_set_aside finds it empty. */
KX_API int kx_fs_prepare_set_aside(kx_fs* fs);
/* Removes the files kx_fs_set_aside put in the folder that are no longer open, and the folder once
 * it is empty; any other file there stays. */
KX_API int kx_fs_purge_set_aside(kx_fs* fs);
/* Writes every open file and the block cache through to the container file and makes it durable. */
KX_API int kx_fs_sync(kx_fs* fs);

/* Counters, 0 for NULL; they never touch the last error. Bytes of the container's data region in
 * use; the Unix time the last operation began; the opens and reads export protection refused. */
KX_API uint64_t kx_fs_allocated_bytes(kx_fs* fs);
KX_API int64_t kx_fs_last_activity_unix(kx_fs* fs);
KX_API uint64_t kx_fs_policy_denials(kx_fs* fs);
/* 1 while reads of the file system ask the policy (export protection is on), else 0: until then a
   caller record passed to opens and reads is not looked at, and a host may pass none. */
KX_API int kx_fs_reads_ask_policy(kx_fs* fs);
/* Moves after every change of the file system that a caller can see (a name made, removed or
   renamed, a size, a stamp, an attribute), whichever caller made it, and never for reads, listings
   or stats; it counts a change once it is made, before the call that made it returns. A caller that
   reads it before it reads the file system and finds it unchanged afterwards knows that what it read
   is still current. 0 for NULL. */
KX_API uint64_t kx_fs_change_count(kx_fs* fs);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(kx_caller) == 40, "kx_caller layout");
static_assert(offsetof(kx_caller, pid) == 4 && offsetof(kx_caller, reserved) == 8 &&
                  offsetof(kx_caller, image_path) == 16 && offsetof(kx_caller, signer) == 24 &&
                  offsetof(kx_caller, is_shell) == 32,
              "kx_caller layout");
static_assert(sizeof(kx_create_params) == 56, "kx_create_params layout");
static_assert(offsetof(kx_create_params, size_bytes) == 8 && offsetof(kx_create_params, block_size) == 16 &&
                  offsetof(kx_create_params, kdf) == 20 && offsetof(kx_create_params, kdf_memcost) == 24 &&
                  offsetof(kx_create_params, kdf_iterations) == 28 && offsetof(kx_create_params, kdf_lanes) == 32 &&
                  offsetof(kx_create_params, disguised) == 36 && offsetof(kx_create_params, disguise_profile) == 37 &&
                  offsetof(kx_create_params, header_flag) == 38 && offsetof(kx_create_params, reserved) == 40 &&
                  offsetof(kx_create_params, volume_label) == 48,
              "kx_create_params layout");
static_assert(sizeof(kx_open_options) == 12, "kx_open_options layout");
static_assert(offsetof(kx_open_options, disguised) == 4 && offsetof(kx_open_options, disguise_profile) == 5 &&
                  offsetof(kx_open_options, read_only) == 6 && offsetof(kx_open_options, panic_wipe) == 7 &&
                  offsetof(kx_open_options, reserved) == 8,
              "kx_open_options layout");
static_assert(sizeof(kx_geometry) == 80, "kx_geometry layout");
static_assert(offsetof(kx_geometry, block_size) == 4 && offsetof(kx_geometry, data_blocks) == 8 &&
                  offsetof(kx_geometry, meta_blocks) == 16 && offsetof(kx_geometry, file_bytes) == 24 &&
                  offsetof(kx_geometry, write_counter) == 32 && offsetof(kx_geometry, disguised) == 40 &&
                  offsetof(kx_geometry, header_flag) == 41 && offsetof(kx_geometry, read_only) == 42 &&
                  offsetof(kx_geometry, slot_mask) == 43 && offsetof(kx_geometry, container_id) == 44 &&
                  offsetof(kx_geometry, pad) == 77,
              "kx_geometry layout");
static_assert(sizeof(kx_keystore) == 24 && offsetof(kx_keystore, wrap) == 0 && offsetof(kx_keystore, unwrap) == 8 &&
                  offsetof(kx_keystore, user) == 16,
              "kx_keystore layout");
static_assert(sizeof(kx_fs_params) == 8 && offsetof(kx_fs_params, cache_blocks) == 4, "kx_fs_params layout");
static_assert(sizeof(kx_fs_stat) == 32 && offsetof(kx_fs_stat, mtime) == 8 && offsetof(kx_fs_stat, crtime) == 16 &&
                  offsetof(kx_fs_stat, is_dir) == 24 && offsetof(kx_fs_stat, read_only) == 25 && offsetof(kx_fs_stat, hidden) == 26 &&
                  offsetof(kx_fs_stat, reserved) == 27,
              "kx_fs_stat layout");
static_assert(sizeof(kx_fs_numbered_stat) == 48 && offsetof(kx_fs_numbered_stat, stat) == 8 &&
                  offsetof(kx_fs_numbered_stat, file_number) == 40,
              "kx_fs_numbered_stat layout");
static_assert(sizeof(kx_fs_volume_info) == 24 && offsetof(kx_fs_volume_info, free_bytes) == 8 &&
                  offsetof(kx_fs_volume_info, cluster_bytes) == 16 && offsetof(kx_fs_volume_info, fat_bits) == 20,
              "kx_fs_volume_info layout");
static_assert(sizeof(kx_policy_action) == 4, "kx_policy_action crosses the interface as a 32-bit int");
#endif

#endif /* KX_H */
