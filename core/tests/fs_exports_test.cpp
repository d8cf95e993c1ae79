// The kx_fs_* exports as a caller of the library uses them: a whole life cycle, the argument checks
// in their order, the counters, and how a file system ends with its vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fs/fs_records.h"
#include "fs_fixture.h"

namespace kx {
namespace {

using FsExportsTest = FsTest;

// Takes the vector by value and returns it sorted, so listings compare without depending on
// directory order.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FsExportsTest, LifeCycleSurvivesEndCloseAndReopen) {
  {
    // The inner scope ends the file system and closes the vault, so the second half sees only what
    // reached the container.
    VaultPtr vault = create_vault(fs_params());
    FsPtr fs = begin(vault.get());
    kx_fs* f = fs.get();
    ASSERT_EQ(kx_fs_mkdir(f, "/docs", nullptr), 0) << kx_last_error_message();
    // A success leaves the last-error message empty.
    EXPECT_STREQ(kx_last_error_message(), "");

    // Positional writes and reads through one handle, a gap filled with zeros.
    uint64_t h = open_file(f, "/docs/a.txt", KX_FS_O_READ | KX_FS_O_WRITE | KX_FS_O_CREATE);
    // "hello world" fills bytes 0 to 10 and "tail" fills 16 to 19, so the file is 20 bytes long
    // with zeros at 11 to 15.
    write_at(f, h, 0, "hello world");
    write_at(f, h, 16, "tail");
    EXPECT_EQ(read_at(f, h, 6, 5), "world");
    // 9 bytes from 11 are the five gap zeros followed by "tail".
    EXPECT_EQ(read_at(f, h, 11, 9), std::string(5, '\0') + "tail");
    EXPECT_EQ(read_at(f, h, 20, 10), "") << "at the end of the file";
    EXPECT_EQ(read_at(f, h, 1000, 10), "") << "past the end of the file";
    write_file(f, "/docs/b.txt", "bee");
    write_file(f, "/gone.txt", "short-lived");

    // A listing whose callback calls back into the library.
    struct Listing {
      kx_fs* fs;
      std::vector<std::string> names;
      std::vector<kx_fs_stat> stats;
      std::vector<int> inner_status;
    } listing{f, {}, {}, {}};
    ASSERT_EQ(kx_fs_readdir(
                  f, "/docs", nullptr,
                  [](void* user, const char* name, const kx_fs_stat* st) {
                    auto* l = static_cast<Listing*>(user);
                    l->names.push_back(name);
                    l->stats.push_back(*st);
                    kx_fs_stat again{};
                    l->inner_status.push_back(kx_fs_getattr(l->fs, ("/docs/" + std::string(name)).c_str(), nullptr, &again));
                  },
                  &listing),
              0);
    EXPECT_EQ(sorted(listing.names), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(listing.inner_status, (std::vector<int>{0, 0}));
    for (size_t i = 0; i < listing.stats.size(); ++i) {
      // a.txt holds 20 bytes from the positional writes; b.txt holds "bee".
      EXPECT_EQ(listing.stats[i].size, listing.names[i] == "a.txt" ? 20u : 3u);
      EXPECT_EQ(listing.stats[i].is_dir, 0);
    }

    // The open handle follows its file through a rename and keeps working.
    ASSERT_EQ(kx_fs_rename(f, "/docs/a.txt", "/docs/renamed.txt", nullptr), 0) << kx_last_error_message();
    write_at(f, h, 0, "HELLO");
    // "HELLO" overwrites the first 5 bytes, and truncating to 11 then drops the gap and the tail.
    EXPECT_EQ(read_at(f, h, 0, 11), "HELLO world");
    ASSERT_EQ(kx_fs_truncate(f, h, 11, nullptr), 0) << kx_last_error_message();
    ASSERT_EQ(kx_fs_fsync(f, h), 0) << kx_last_error_message();
    ASSERT_EQ(kx_fs_release(f, h), 0);
    // Cuts "bee" to "be", checked after the reopen.
    ASSERT_EQ(kx_fs_truncate_path(f, "/docs/b.txt", 2, nullptr), 0) << kx_last_error_message();
    EXPECT_TRUE(failed_with(kx_fs_truncate_path(f, "/docs/none.txt", 2, nullptr), -16,
                            "open: no such file or directory"));
    ASSERT_EQ(kx_fs_unlink(f, "/gone.txt", nullptr), 0) << kx_last_error_message();
    // The read-only flag and the modification time are checked after the reopen.
    ASSERT_EQ(kx_fs_set_read_only(f, "/docs/b.txt", 1, nullptr), 0);
    ASSERT_EQ(kx_fs_utimens(f, "/docs/b.txt", 1600000000, nullptr), 0);

    kx_fs_volume_info info{};
    ASSERT_EQ(kx_fs_statfs(f, &info), 0);
    // The volume holds more than 3 MiB, its free space is whole clusters, and its FAT is 12 or 16
    // bits wide.
    EXPECT_GT(info.total_bytes, 3u << 20);
    EXPECT_LT(info.free_bytes, info.total_bytes);
    EXPECT_EQ(info.free_bytes % info.cluster_bytes, 0u);
    EXPECT_TRUE(info.fat_bits == 12 || info.fat_bits == 16) << info.fat_bits;
    EXPECT_GT(kx_fs_allocated_bytes(f), 0u);
    ASSERT_EQ(kx_fs_sync(f), 0);
  }

  VaultPtr vault = open_vault();
  FsPtr fs = begin(vault.get());
  kx_fs* f = fs.get();
  // /gone.txt was unlinked, so the root lists only docs.
  EXPECT_EQ(sorted(list(f, "/")), (std::vector<std::string>{"docs"}));
  EXPECT_EQ(sorted(list(f, "/docs")), (std::vector<std::string>{"b.txt", "renamed.txt"}));
  EXPECT_EQ(read_file(f, "/docs/renamed.txt"), "HELLO world");
  EXPECT_EQ(read_file(f, "/docs/b.txt"), "be");
  kx_fs_stat st{};
  ASSERT_EQ(kx_fs_getattr(f, "/docs/b.txt", nullptr, &st), 0);
  EXPECT_EQ(st.read_only, 1);
  EXPECT_EQ(st.mtime, 1600000000);
  // The root reports a directory with size 0 and mtime 0.
  ASSERT_EQ(kx_fs_getattr(f, "/", nullptr, &st), 0);
  EXPECT_EQ(st.is_dir, 1);
  EXPECT_EQ(st.size, 0u);
  EXPECT_EQ(st.mtime, 0);
}

TEST_F(FsExportsTest, ReaddirDeliversEveryEntryOnceWithZeroReservedBytes) {
  VaultPtr vault = create_vault(fs_params());
  FsPtr fs = begin(vault.get());
  ASSERT_EQ(kx_fs_mkdir(fs.get(), "/d", nullptr), 0);
  ASSERT_EQ(kx_fs_mkdir(fs.get(), "/d/sub", nullptr), 0);
  write_file(fs.get(), "/d/one", "1");
  write_file(fs.get(), "/d/two", "22");

  struct Outer {
    kx_fs* fs;
    int calls = 0;
    std::vector<std::string> inner;
    bool reserved_zero = true;
  } outer{fs.get()};
  ASSERT_EQ(kx_fs_readdir(
                fs.get(), "/d", nullptr,
                [](void* user, const char* name, const kx_fs_stat* st) {
                  auto* o = static_cast<Outer*>(user);
                  ++o->calls;
                  // Checks the first five reserved bytes of every stat delivered.
                  o->reserved_zero &= std::memcmp(st->reserved, "\0\0\0\0\0", 5) == 0;
                  EXPECT_EQ(st->is_dir, std::string(name) == "sub" ? 1 : 0) << name;
                  o->inner = list(o->fs, "/d");  // the same folder again, from inside
                },
                &outer),
            0);
  // Three entries and no others, the subfolder included.
  EXPECT_EQ(outer.calls, 3);
  EXPECT_TRUE(outer.reserved_zero);
  EXPECT_EQ(sorted(outer.inner), (std::vector<std::string>{"one", "sub", "two"}));
}

// fs is checked before anything else; each export's own checks follow with their messages; a
// failed check leaves the activity time alone.
TEST_F(FsExportsTest, ArgumentChecksInTheirOrder) {
  VaultPtr vault = create_vault(fs_params());
  FsPtr fs = begin(vault.get());
  kx_fs* f = fs.get();
  kx_fs_stat st;
  kx_fs_numbered_stat numbered{};
  // A record with a valid size, so only the null arguments trip the checks.
  numbered.size = sizeof numbered;
  uint64_t handle;
  size_t done;
  char buf[4];
  auto cb = [](void*, const char*, const kx_fs_stat*) {};
  auto numbered_cb = [](void*, const char*, const kx_fs_numbered_stat*) {};
  struct Case {
    const char* name;
    std::function<int(kx_fs*)> call;
    const char* message;  // with a begun fs; null: the check is fs alone
  };
  const std::vector<Case> cases = {
      {"open path", [&](kx_fs* x) { return kx_fs_open(x, nullptr, KX_FS_O_READ, nullptr, &handle); }, "null argument"},
      {"open handle_out", [&](kx_fs* x) { return kx_fs_open(x, "/a", KX_FS_O_READ, nullptr, nullptr); }, "null argument"},
      {"read buf", [&](kx_fs* x) { return kx_fs_read(x, 1, 0, nullptr, 1, nullptr, &done); }, "null argument"},
      {"read done", [&](kx_fs* x) { return kx_fs_read(x, 1, 0, buf, 4, nullptr, nullptr); }, "null argument"},
      {"write buf", [&](kx_fs* x) { return kx_fs_write(x, 1, 0, nullptr, 1, nullptr, &done); }, "null argument"},
      {"write done", [&](kx_fs* x) { return kx_fs_write(x, 1, 0, buf, 4, nullptr, nullptr); }, "null argument"},
      {"getattr path", [&](kx_fs* x) { return kx_fs_getattr(x, nullptr, nullptr, &st); }, "null argument"},
      {"getattr out", [&](kx_fs* x) { return kx_fs_getattr(x, "/", nullptr, nullptr); }, "null argument"},
      {"fgetattr out", [&](kx_fs* x) { return kx_fs_fgetattr(x, 1, nullptr, nullptr); }, "null argument"},
      {"readdir path", [&](kx_fs* x) { return kx_fs_readdir(x, nullptr, nullptr, cb, nullptr); }, "null argument"},
      {"readdir cb", [&](kx_fs* x) { return kx_fs_readdir(x, "/", nullptr, nullptr, nullptr); }, "null argument"},
      {"numbered getattr path", [&](kx_fs* x) { return kx_fs_getattr_numbered(x, nullptr, nullptr, &numbered); },
       "null argument"},
      {"numbered getattr out", [&](kx_fs* x) { return kx_fs_getattr_numbered(x, "/", nullptr, nullptr); }, "null argument"},
      {"numbered fgetattr out", [&](kx_fs* x) { return kx_fs_fgetattr_numbered(x, 1, nullptr, nullptr); },
       "null argument"},
      {"numbered readdir path", [&](kx_fs* x) { return kx_fs_readdir_numbered(x, nullptr, nullptr, numbered_cb, nullptr); },
       "null argument"},
      {"numbered readdir cb", [&](kx_fs* x) { return kx_fs_readdir_numbered(x, "/", nullptr, nullptr, nullptr); },
       "null argument"},
      {"mkdir", [&](kx_fs* x) { return kx_fs_mkdir(x, nullptr, nullptr); }, "null path"},
      {"rmdir", [&](kx_fs* x) { return kx_fs_rmdir(x, nullptr, nullptr); }, "null path"},
      {"unlink", [&](kx_fs* x) { return kx_fs_unlink(x, nullptr, nullptr); }, "null path"},
      {"rename from", [&](kx_fs* x) { return kx_fs_rename(x, nullptr, "/b", nullptr); }, "null path"},
      {"rename to", [&](kx_fs* x) { return kx_fs_rename(x, "/a", nullptr, nullptr); }, "null path"},
      {"truncate_path", [&](kx_fs* x) { return kx_fs_truncate_path(x, nullptr, 0, nullptr); }, "null path"},
      {"utimens", [&](kx_fs* x) { return kx_fs_utimens(x, nullptr, 0, nullptr); }, "null path"},
      {"set_read_only", [&](kx_fs* x) { return kx_fs_set_read_only(x, nullptr, 1, nullptr); }, "null argument"},
      {"statfs", [&](kx_fs* x) { return kx_fs_statfs(x, nullptr); }, "null argument"},
      {"truncate", [&](kx_fs* x) { return kx_fs_truncate(x, 77, 0, nullptr); }, "bad file handle"},
      {"fsync", [&](kx_fs* x) { return kx_fs_fsync(x, 77); }, "bad file handle"},
      {"release", [&](kx_fs* x) { return kx_fs_release(x, 77); }, "bad file handle"},
      {"fgetattr", [&](kx_fs* x) { return kx_fs_fgetattr(x, 77, nullptr, &st); }, "bad file handle"},
      {"numbered fgetattr", [&](kx_fs* x) { return kx_fs_fgetattr_numbered(x, 77, nullptr, &numbered); },
       "bad file handle"},
      {"sync", [&](kx_fs* x) { return kx_fs_sync(x); }, nullptr},
  };
  // Moving the clock 100 seconds makes any stamp by a failing call differ from begun_at.
  clock_.advance(100);
  const int64_t begun_at = kx_fs_last_activity_unix(f);
  for (const auto& c : cases) {
    // A null fs fails with this message first, whatever the other arguments are.
    EXPECT_TRUE(failed_with(c.call(nullptr), -1, "null or ended filesystem")) << c.name;
    // For sync, the fs is the only check.
    if (c.message == nullptr) continue;
    int status = c.call(f);
    EXPECT_TRUE(failed_with(status, -1, c.message)) << c.name;
    // Only the "null ..." checks are held to leaving the activity time; an unknown-handle release
    // does stamp it, as the next test shows.
    if (std::string(c.message).rfind("null", 0) == 0) {
      EXPECT_EQ(kx_fs_last_activity_unix(f), begun_at) << c.name << " failed its own checks";
    }
  }

  kx_fs* out = nullptr;
  EXPECT_TRUE(failed_with(kx_fs_begin(nullptr, nullptr, &out), -1, "null argument"));
  EXPECT_TRUE(failed_with(kx_fs_begin(vault.get(), nullptr, nullptr), -1, "null argument"));
  // Queries on a null fs return 0, and ending a null fs is accepted.
  EXPECT_EQ(kx_fs_allocated_bytes(nullptr), 0u);
  EXPECT_EQ(kx_fs_last_activity_unix(nullptr), 0);
  EXPECT_EQ(kx_fs_policy_denials(nullptr), 0u);
  kx_fs_end(nullptr);

  // A read with no buffer and no length is accepted.
  write_file(f, "/a", "x");
  uint64_t h = open_file(f, "/a", KX_FS_O_READ);
  // The preset 99 shows that done is written even for an empty read.
  done = 99;
  EXPECT_EQ(kx_fs_read(f, h, 0, nullptr, 0, nullptr, &done), 0);
  EXPECT_EQ(done, 0u);
}

// Operations that pass their own checks stamp the activity time, failed ones included; reading the
// volume's figures does not, so a window showing the usage never keeps an idle vault open.
TEST_F(FsExportsTest, ActivityTimeMovesWithFileWorkButNotWithTheVolumesFigures) {
  VaultPtr vault = create_vault(fs_params());
  FsPtr fs = begin(vault.get());
  kx_fs* f = fs.get();
  // begin stamps the current time.
  EXPECT_EQ(kx_fs_last_activity_unix(f), clock_.now()) << "set when begun";
  clock_.advance(10);
  // mkdir of the root fails with -17 and still stamps, since it passed its own checks.
  EXPECT_EQ(kx_fs_mkdir(f, "/", nullptr), -17);
  EXPECT_EQ(kx_fs_last_activity_unix(f), clock_.now());
  clock_.advance(10);
  // An unknown handle fails with -1 but stamps, unlike the null checks of the previous test.
  EXPECT_EQ(kx_fs_release(f, 12345), -1);
  EXPECT_EQ(kx_fs_last_activity_unix(f), clock_.now());

  const uint64_t h = open_file(f, "/a", KX_FS_O_READ | KX_FS_O_WRITE | KX_FS_O_CREATE);
  const int64_t touched = clock_.now();
  clock_.advance(60);
  kx_fs_volume_info info;
  EXPECT_EQ(kx_fs_statfs(f, &info), 0);
  kx_fs_stat st{};
  EXPECT_EQ(kx_fs_getattr(f, "/", nullptr, &st), 0);
  // Neither statfs nor a getattr of the root moves the time past the open at "touched".
  EXPECT_EQ(kx_fs_last_activity_unix(f), touched) << "the volume's figures and its root are not activity";
  EXPECT_EQ(kx_fs_getattr(f, "/a", nullptr, &st), 0);
  EXPECT_EQ(kx_fs_last_activity_unix(f), clock_.now()) << "a file's attributes are";

  clock_.advance(10);
  write_at(f, h, 0, "data");
  EXPECT_EQ(kx_fs_last_activity_unix(f), clock_.now()) << "a write on an open handle";
  clock_.advance(10);
  EXPECT_EQ(read_at(f, h, 0, 4), "data");
  EXPECT_EQ(kx_fs_last_activity_unix(f), clock_.now()) << "a read on an open handle";
  EXPECT_EQ(kx_fs_release(f, h), 0);
}

// Each step of a caller's work, in order, and whether the change count must move with it: every
// change a listing or a stat would show moves it once made, nothing that only reads does.
TEST_F(FsExportsTest, ChangeCountMovesWithEveryChangeAndWithNothingThatOnlyReads) {
  VaultPtr vault = create_vault(fs_params());
  FsPtr fs = begin(vault.get());
  kx_fs* f = fs.get();
  EXPECT_EQ(kx_fs_change_count(nullptr), 0u);
  uint64_t writer = 0, reader = 0;
  char kept[64];
  kx_fs_stat st{};
  const kx_fs_readdir_cb ignore = [](void*, const char*, const kx_fs_stat*) {};
  struct Step {
    const char* what;
    bool changes;
    std::function<int()> run;
  };
  // The steps depend on their order: handles opened earlier are used and released later. Whether
  // fsync and release move the count depends on whether the file still has changes not yet written
  // through, as the step names tell.
  const std::vector<Step> steps = {
      {"create", true, [&] { return kx_fs_open(f, "/a", kCreateWrite | KX_FS_O_READ, nullptr, &writer); }},
      {"write", true, [&] { size_t n; return kx_fs_write(f, writer, 0, "abc", 3, nullptr, &n); }},
      {"read", false, [&] { char b[3]; size_t n; return kx_fs_read(f, writer, 0, b, 3, nullptr, &n); }},
      {"fstat", false, [&] { return kx_fs_fgetattr(f, writer, nullptr, &st); }},
      {"fsync of a written file", true, [&] { return kx_fs_fsync(f, writer); }},
      {"fsync again", false, [&] { return kx_fs_fsync(f, writer); }},
      {"truncate", true, [&] { return kx_fs_truncate(f, writer, 1, nullptr); }},
      {"release after the truncate wrote the file through", false, [&] { return kx_fs_release(f, writer); }},
      {"open", false, [&] { return kx_fs_open(f, "/a", KX_FS_O_WRITE, nullptr, &writer); }},
      {"write again", true, [&] { size_t n; return kx_fs_write(f, writer, 1, "d", 1, nullptr, &n); }},
      {"release of a changed file", true, [&] { return kx_fs_release(f, writer); }},
      {"open as it is", false, [&] { return kx_fs_open(f, "/a", KX_FS_O_READ | KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &reader); }},
      {"release of an unchanged file", false, [&] { return kx_fs_release(f, reader); }},
      {"open cutting it", true, [&] { return kx_fs_open(f, "/a", kCreateWrite, nullptr, &reader); }},
      {"sync", true, [&] { return kx_fs_sync(f); }},
      {"release after the sync", false, [&] { return kx_fs_release(f, reader); }},
      {"stat", false, [&] { return kx_fs_getattr(f, "/a", nullptr, &st); }},
      {"listing", false, [&] { return kx_fs_readdir(f, "/", nullptr, ignore, nullptr); }},
      {"mkdir", true, [&] { return kx_fs_mkdir(f, "/d", nullptr); }},
      {"rename", true, [&] { return kx_fs_rename(f, "/a", "/d/b", nullptr); }},
      {"stamp", true, [&] { return kx_fs_utimens(f, "/d/b", 1700000000, nullptr); }},
      {"read-only", true, [&] { return kx_fs_set_read_only(f, "/d/b", 1, nullptr); }},
      {"writable", true, [&] { return kx_fs_set_read_only(f, "/d/b", 0, nullptr); }},
      {"truncate by path", true, [&] { return kx_fs_truncate_path(f, "/d/b", 10, nullptr); }},
      {"set aside", true, [&] { return kx_fs_set_aside(f, "/d/b", kept, sizeof kept); }},
      {"purge", true, [&] { return kx_fs_purge_set_aside(f); }},
      {"rmdir", true, [&] { return kx_fs_rmdir(f, "/d", nullptr); }},
      {"volume figures", false, [&] { kx_fs_volume_info info; return kx_fs_statfs(f, &info); }},
  };
  for (const Step& step : steps) {
    const uint64_t before = kx_fs_change_count(f);
    ASSERT_EQ(step.run(), 0) << step.what << ": " << kx_last_error_message();
    if (step.changes) {
      // Only the direction is checked: a changing step must raise the count by at least one, and a
      // reading step must leave it equal.
      EXPECT_GT(kx_fs_change_count(f), before) << step.what;
    } else {
      EXPECT_EQ(kx_fs_change_count(f), before) << step.what;
    }
  }
}

TEST_F(FsExportsTest, CacheSizeFromTheParamsRecord) {
  struct Case {
    uint32_t size, cache_blocks;
    uint64_t expected;
  };
  // A 4-byte record cannot hold cache_blocks, so the default of 4096 applies; 0 also gives 4096;
  // any other value is taken as given, even 3.
  for (const Case& c : {Case{4, 100, 4096}, Case{8, 0, 4096}, Case{8, 3, 3}, Case{8, 100, 100}, Case{64, 9, 9}}) {
    kx_fs_params params{c.size, c.cache_blocks};
    EXPECT_EQ(kxfs::cache_blocks_of(&params), c.expected) << c.size << "/" << c.cache_blocks;
  }
  // Null params give the default as well.
  EXPECT_EQ(kxfs::cache_blocks_of(nullptr), 4096u);

  VaultPtr vault = create_vault(fs_params());
  kx_fs_params tiny{8, 3};  // the block device raises it to 8
  FsPtr fs = begin(vault.get(), &tiny);
  // A 100000-byte file round-trips through the small cache.
  write_file(fs.get(), "/f", std::string(100000, 'z'));
  EXPECT_EQ(read_file(fs.get(), "/f"), std::string(100000, 'z'));
}

TEST_F(FsExportsTest, OneFileSystemPerVaultAndEventsOfBeginAndEnd) {
  VaultPtr vault = create_vault(fs_params());
  kx_fs* first = nullptr;
  ASSERT_EQ(kx_fs_begin(vault.get(), nullptr, &first), 0);
  kx_fs* second = first;
  // second is preset to first, so its clearing to nullptr on failure is visible.
  EXPECT_TRUE(failed_with(kx_fs_begin(vault.get(), nullptr, &second), -7, "filesystem already begun for this vault"));
  EXPECT_EQ(second, nullptr);
  kx_fs_end(first);
  // Once the first is ended, begin on the same vault succeeds again.
  FsPtr again = begin(vault.get());
  EXPECT_NE(again, nullptr);
  again.reset();

  auto mounted = events_of(AuditEvent::Mounted);
  auto unmounted = events_of(AuditEvent::Unmounted);
  // Two begins and two ends: the refused begin logged nothing.
  ASSERT_EQ(mounted.size(), 2u);
  ASSERT_EQ(unmounted.size(), 2u);
  for (const auto* list : {&mounted, &unmounted}) {
    for (const auto& e : *list) {
      // Each event names the vault's container id, with result 0 and no detail.
      EXPECT_EQ(hex_id(e), geometry(vault.get()).container_id);
      EXPECT_EQ(e.result, 0);
      EXPECT_EQ(e.detail, "");
    }
  }
}

TEST_F(FsExportsTest, BeginFailsCleanlyOnAVaultWhoseKeysAreGone) {
  // Keys destroyed: the block device cannot read, nothing is attached and nothing logged.
  VaultPtr vault = create_vault(fs_params());
  ASSERT_EQ(kx_vault_destroy_keys(vault.get()), 0);
  // The out pointer is preset to a non-null value, so its reset to nullptr on failure is visible.
  kx_fs* fs = reinterpret_cast<kx_fs*>(vault.get());
  EXPECT_NE(kx_fs_begin(vault.get(), nullptr, &fs), 0);
  EXPECT_EQ(fs, nullptr);
  EXPECT_TRUE(events_of(AuditEvent::Mounted).empty());
}

// Closing the vault ends a begun file system: its files reach the container, no "unmounted".
TEST_F(FsExportsTest, VaultCloseEndsABegunFileSystemSilently) {
  {
    VaultPtr vault = create_vault(fs_params());
    kx_fs* fs = nullptr;
    ASSERT_EQ(kx_fs_begin(vault.get(), nullptr, &fs), 0);
    write_file(fs, "/kept.txt", "written before close");
    uint64_t open_handle = open_file(fs, "/open.txt", kCreateWrite);
    write_at(fs, open_handle, 0, "still open");
  }  // kx_vault_close
  // The file system ended by the close leaves no Unmounted event.
  EXPECT_TRUE(events_of(AuditEvent::Unmounted).empty());
  VaultPtr vault = open_vault();
  FsPtr fs = begin(vault.get());
  EXPECT_EQ(read_file(fs.get(), "/kept.txt"), "written before close");
  // A file still open at close reaches the container too.
  EXPECT_EQ(read_file(fs.get(), "/open.txt"), "still open");
}

TEST_F(FsExportsTest, DestroyingKeysEndsABegunFileSystemFirst) {
  VaultPtr vault = create_vault(fs_params());
  kx_fs* fs = nullptr;
  ASSERT_EQ(kx_fs_begin(vault.get(), nullptr, &fs), 0);
  open_file(fs, "/open.txt", kCreateWrite);
  ASSERT_EQ(kx_vault_destroy_keys(vault.get()), 0) << kx_last_error_message();
  // Destroying the keys ends the file system without an Unmounted event, and logs KeysDestroyed
  // once.
  EXPECT_TRUE(events_of(AuditEvent::Unmounted).empty());
  ASSERT_EQ(events_of(AuditEvent::KeysDestroyed).size(), 1u);
  kx_fs* again = nullptr;
  EXPECT_NE(kx_fs_begin(vault.get(), nullptr, &again), 0) << "the keys are gone";
  EXPECT_EQ(again, nullptr);
}

}  // namespace
}  // namespace kx
