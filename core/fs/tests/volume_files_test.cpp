// Open files: flags, sharing one engine file per path, positional transfers, gaps, the 4 GiB
// limit, a full volume, and closes that fail.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>

#include "platform/file_faults.h"
#include "volume_fixture.h"

namespace kx::kxfs::testing {
namespace {

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

TEST_F(VolumeTest, OpenRefusesWhatItCannotOpen) {
  ASSERT_TRUE(volume().mkdir("/docs").ok());
  put("/a.txt", pattern(10));
  const uint64_t held = open_ok("/held.txt", kCreate);
  struct Case {
    const char* path;
    int flags;
    Status status;
    const char* message;
  } cases[] = {
      {"", kRead, Status::IsDirectory, "open: is a directory"},
      {"/", kRead, Status::IsDirectory, "open: is a directory"},
      {"\\", kRead, Status::IsDirectory, "open: is a directory"},
      {"/docs", kRead, Status::IsDirectory, "open: is a directory"},
      {"/docs", kCreate, Status::IsDirectory, "open: is a directory"},
      {"/a.txt", KX_FS_O_READ | KX_FS_O_CREATE, Status::InvalidArg, "open: create/truncate/append require O_WRITE"},
      {"/a.txt", KX_FS_O_APPEND, Status::InvalidArg, "open: create/truncate/append require O_WRITE"},
      {"/a.txt", kCreate | KX_FS_O_EXCLUSIVE, Status::Exists, "open: already exists"},
      {"/held.txt", kCreate | KX_FS_O_EXCLUSIVE, Status::Exists, "open: file exists"},
      {"/missing.txt", kRead, Status::NotFound, "open: no such file or directory"},
      {"/nowhere/a.txt", kCreate, Status::NotFound, "open: no such file or directory"},
      {"/a*b.txt", kCreate, Status::InvalidName, "open: invalid name"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failed_with(volume().open(c.path, c.flags), c.status, c.message)) << c.path << " " << c.flags;
  }
  close_ok(held);
}

// The engine reads a control byte as the end of the path ("/keep\x01x" would reach "/keep") and
// drops the dots and spaces a name ends with ("/keep." would reach "/keep" too).
TEST_F(VolumeTest, NamesTheEngineWouldMisreadAreRefusedBeforeItSeesThem) {
  ASSERT_TRUE(volume().mkdir("/dir").ok());
  put("/keep", pattern(50));
  put("/other", pattern(60));
  for (const std::string ending : {"\x01x", "\x1f", ".", " ", ". .", "./x"}) {
    const std::string bad = "/keep" + ending;
    const std::string bad_dir = "/dir" + ending;
    EXPECT_TRUE(failed_with(volume().open(bad, kCreate | KX_FS_O_TRUNCATE), Status::InvalidName, "open: invalid name"));
    EXPECT_TRUE(failed_with(volume().unlink(bad), Status::InvalidName, "unlink: invalid name"));
    EXPECT_TRUE(failed_with(volume().rmdir(bad_dir), Status::InvalidName, "rmdir: invalid name"));
    EXPECT_TRUE(failed_with(volume().mkdir(bad_dir), Status::InvalidName, "mkdir: invalid name"));
    EXPECT_TRUE(failed_with(volume().mkdir(bad_dir + "/x"), Status::InvalidName, "mkdir: invalid name"));
    EXPECT_TRUE(failed_with(volume().rename(bad, "/other"), Status::InvalidName, "rename: invalid name"));
    EXPECT_TRUE(failed_with(volume().rename("/other", bad), Status::InvalidName, "rename: invalid name"));
    EXPECT_TRUE(failed_with(volume().rename("/keep", bad), Status::InvalidName, "rename: invalid name"));
    EXPECT_TRUE(failed_with(volume().rename("/dir", bad), Status::InvalidName, "rename: invalid name"));
    EXPECT_TRUE(failed_with(volume().stat(bad), Status::InvalidName, "stat: invalid name"));
    EXPECT_TRUE(failed_with(volume().readdir(bad_dir), Status::InvalidName, "readdir: invalid name"));
    EXPECT_TRUE(failed_with(volume().set_mtime(bad, 0), Status::InvalidName, "set_mtime: invalid name"));
    EXPECT_TRUE(failed_with(volume().set_read_only(bad, true), Status::InvalidName, "set_read_only: invalid name"));
  }
  EXPECT_TRUE(failed_with(volume().open(std::string("/keep\0x", 7), kCreate), Status::InvalidName, "open: invalid name"));
  EXPECT_EQ(get("/keep"), pattern(50));
  EXPECT_EQ(get("/other"), pattern(60));
  EXPECT_FALSE(volume().stat("/keep").value().read_only);
  EXPECT_EQ(names("/"), (std::vector<std::string>{"dir", "keep", "other"}));
  EXPECT_TRUE(names("/dir").empty());
}

TEST_F(VolumeTest, SpellingsOfOnePathShareOneFile) {
  ASSERT_TRUE(volume().mkdir("/Docs").ok());
  const uint64_t a = open_ok("/Docs/A.txt", kCreate);
  const uint64_t b = open_ok("/docs/a.TXT", kReadWrite);
  const uint64_t c = open_ok("\\docs\\\\a.txt", kRead);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);

  // Positional transfers through different ids interleave on the one shared file pointer.
  const std::vector<uint8_t> first = pattern(10000, 1);
  write_at(a, 0, first);
  EXPECT_EQ(read_at(b, 9000, 2000), std::vector<uint8_t>(first.begin() + 9000, first.end()));
  write_at(b, 100, pattern(50, 2));
  EXPECT_EQ(read_at(c, 0, 100), std::vector<uint8_t>(first.begin(), first.begin() + 100));
  EXPECT_EQ(read_at(a, 100, 50), pattern(50, 2));
  write_at(a, 20000, pattern(5, 3));
  EXPECT_EQ(read_at(c, 10000, 10000), zeros(10000));
  EXPECT_EQ(read_at(b, 20000, 100), pattern(5, 3));

  // Closing one id leaves the others working; a closed id is gone.
  close_ok(a);
  EXPECT_TRUE(failed_with(volume().close(a), Status::InvalidArg, "close: bad file id"));
  EXPECT_TRUE(failed_with(volume().read(a, 0, MutableBytes()), Status::InvalidArg, "read: bad file id"));
  write_at(b, 0, pattern(3, 4));
  EXPECT_EQ(read_at(c, 0, 3), pattern(3, 4));
  close_ok(b);
  close_ok(c);
  EXPECT_EQ(get("/docs/a.txt").size(), 20005u);

  // Case outside ASCII makes another key; the engine then refuses the second open of the file.
  const uint64_t upper = open_ok("/\xC3\x84.txt", kCreate);
  EXPECT_TRUE(failed_with(volume().open("/\xC3\xA4.txt", kRead), Status::Busy, "open: file is in use"));
  close_ok(upper);
}

TEST_F(VolumeTest, IdsHaveNoPositionAndEveryOperationNamesItsId) {
  const uint64_t id = open_ok("/f.bin", kCreate);
  EXPECT_EQ(id, 1u);
  // Bytes 0 to 9 of a gap read back as zeros.
  write_at(id, 10, pattern(5));
  EXPECT_EQ(read_at(id, 0, 100), [] {
    auto v = zeros(10);
    auto p = pattern(5);
    v.insert(v.end(), p.begin(), p.end());
    return v;
  }());
  write_at(id, 0, pattern(120, 7));
  EXPECT_EQ(read_at(id, 90, 100).size(), 30u);
  EXPECT_EQ(read_at(id, 120, 10).size(), 0u);
  EXPECT_EQ(read_at(id, 1000, 10).size(), 0u);
  EXPECT_EQ(volume().write(id, 5000, ByteView()).value(), 0u) << "an empty write changes nothing";
  EXPECT_EQ(volume().stat("/f.bin").value().size, 120u);
  for (auto r : {volume().fsync(99), volume().truncate(99, 0), volume().close(99)}) EXPECT_FALSE(r.ok());
  EXPECT_TRUE(failed_with(volume().fsync(99), Status::InvalidArg, "fsync: bad file id"));
  EXPECT_TRUE(failed_with(volume().truncate(99, 0), Status::InvalidArg, "truncate: bad file id"));
  EXPECT_TRUE(failed_with(volume().write(99, 0, pattern(1)), Status::InvalidArg, "write: bad file id"));
  close_ok(id);
  EXPECT_EQ(open_ok("/f.bin", kRead), 2u) << "ids are never reused";
}

TEST_F(VolumeTest, TruncationReachesEverySharer) {
  put("/t.bin", pattern(50000, 1));
  const uint64_t reader = open_ok("/t.bin", kRead);
  const uint64_t writer = open_ok("/T.BIN", kReadWrite | KX_FS_O_TRUNCATE);
  EXPECT_EQ(read_at(reader, 0, 10).size(), 0u) << "cut to 0 for both ids";
  const std::vector<uint8_t> data = pattern(30000, 2);
  write_at(writer, 0, data);
  ASSERT_TRUE(volume().truncate(writer, 10000).ok());
  EXPECT_EQ(read_at(reader, 0, 50000), std::vector<uint8_t>(data.begin(), data.begin() + 10000));
  ASSERT_TRUE(volume().truncate(reader, 20000).ok()) << "the shared file is writable, so is every id on it";
  EXPECT_EQ(read_at(writer, 10000, 20000), zeros(10000));
  ASSERT_TRUE(volume().truncate(writer, 20000).ok());
  EXPECT_TRUE(failed_with(volume().truncate(writer, uint64_t{1} << 32), Status::NoSpace,
                          "truncate: FAT files are limited to 4 GiB"));
  close_ok(reader);
  close_ok(writer);
  remount();
  EXPECT_EQ(get("/t.bin").size(), 20000u);
}

TEST_F(VolumeTest, ReadOnlyFilesOpenForReadingOnly) {
  put("/r.txt", pattern(100));
  ASSERT_TRUE(volume().set_read_only("/r.txt", true).ok());
  // Refused as read-only whether or not the file is already open.
  EXPECT_TRUE(failed_with(volume().open("/r.txt", kReadWrite), Status::ReadOnly, "open: file is read-only"));
  EXPECT_TRUE(failed_with(volume().open("/r.txt", kCreate), Status::ReadOnly, "open: file is read-only"));
  EXPECT_TRUE(failed_with(volume().open("/r.txt", kReadWrite | KX_FS_O_TRUNCATE), Status::ReadOnly,
                          "open: file is read-only"));
  const uint64_t id = open_ok("/r.txt", kRead);
  EXPECT_TRUE(failed_with(volume().open("/r.txt", kReadWrite), Status::ReadOnly, "open: file is read-only"));
  EXPECT_TRUE(failed_with(volume().write(id, 0, pattern(1)), Status::ReadOnly, "write: file is read-only"));
  EXPECT_TRUE(failed_with(volume().truncate(id, 0), Status::ReadOnly, "truncate: file is read-only"));
  EXPECT_EQ(read_at(id, 0, 100), pattern(100));
  close_ok(id);
  EXPECT_EQ(get("/r.txt"), pattern(100));
}

TEST_F(VolumeTest, FourGiBLimitWithoutOverflow) {
  const uint64_t id = open_ok("/big", kCreate);
  const uint64_t max = 0xFFFFFFFFu;
  EXPECT_TRUE(failed_with(volume().write(id, max - 4, pattern(6)), Status::NoSpace, "write: FAT files are limited to 4 GiB"));
  EXPECT_TRUE(failed_with(volume().write(id, UINT64_MAX - 2, pattern(5)), Status::NoSpace,
                          "write: FAT files are limited to 4 GiB"));
  EXPECT_TRUE(failed_with(volume().write(id, uint64_t{1} << 32, pattern(1)), Status::NoSpace,
                          "write: FAT files are limited to 4 GiB"));
  // Ending exactly at the limit passes the check; this small volume then fills up with the gap.
  EXPECT_TRUE(failed_with(volume().write(id, max - 5, pattern(5)), Status::NoSpace, "extend: volume is full"));
  close_ok(id);
  EXPECT_GT(volume().stat("/big").value().size, 0u);
}

TEST_F(VolumeTest, FullVolumeKeepsWhatFitAndEveryEarlierFile) {
  make(VolumeSpec{1u << 20, 16384});
  put("/early.txt", pattern(20000, 1));
  const uint64_t id = open_ok("/fill.bin", kCreate);
  const std::vector<uint8_t> data = pattern(2u << 20, 2);
  EXPECT_TRUE(failed_with(volume().write(id, 0, data), Status::NoSpace, "write: volume is full"));
  const uint64_t kept = volume().stat("/fill.bin").value().size;
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(volume().statfs().value().free_bytes, 0u);
  EXPECT_TRUE(failed_with(volume().write(id, kept, pattern(1)), Status::NoSpace, "write: volume is full"));
  close_ok(id);
  remount();
  EXPECT_EQ(get("/early.txt"), pattern(20000, 1));
  EXPECT_EQ(get("/fill.bin"), std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept)));
  // Space freed is space again.
  ASSERT_TRUE(volume().unlink("/fill.bin").ok());
  put("/after.txt", pattern(100000, 3));
  EXPECT_EQ(get("/after.txt"), pattern(100000, 3));
}

TEST_F(VolumeTest, AGrowingTruncateThatCannotCompleteLeavesTheFileAsItWas) {
  make(VolumeSpec{1u << 20, 16384});
  for (const uint64_t before : {uint64_t{0}, uint64_t{20000}}) {
    put("/t.bin", pattern(before, 4));
    const uint64_t free_before = volume().statfs().value().free_bytes;
    const uint64_t blocks_before = disk_.device().used_blocks();
    const uint64_t id = open_ok("/t.bin", kReadWrite);
    EXPECT_TRUE(failed_with(volume().truncate(id, 2u << 20), Status::NoSpace, "extend: volume is full")) << before;
    EXPECT_EQ(volume().stat("/t.bin").value().size, before);
    EXPECT_EQ(volume().statfs().value().free_bytes, free_before) << "no cluster is kept";
    EXPECT_LE(disk_.device().used_blocks(), blocks_before) << "no block is kept";
    // The file still works, and a size that fits is reached.
    write_at(id, before, pattern(10, 5));
    ASSERT_TRUE(volume().truncate(id, before + 30000).ok());
    close_ok(id);
    remount();
    std::vector<uint8_t> want = pattern(before, 4);
    const std::vector<uint8_t> tail = pattern(10, 5);
    want.insert(want.end(), tail.begin(), tail.end());
    want.resize(before + 30000);
    EXPECT_EQ(get("/t.bin"), want) << before;
  }
}

// A close whose flush fails leaves the engine holding the file and what it has not written yet:
// the node stays, later opens join it, and the next sync closes it for good.
TEST_F(VolumeTest, FailedCloseIsRetriedAndLosesNothing) {
  make(VolumeSpec{8u << 20, 16384, 8});
  const uint64_t small = open_ok("/small.txt", kCreate);
  write_at(small, 0, pattern(100, 1));  // a partial sector: only in the open file's buffer
  // Enough dirty blocks that a flush, or a block load, must write to the container.
  const uint64_t bulk = open_ok("/bulk.bin", kCreate);
  write_at(bulk, 0, pattern(200000, 2));
  platform::inject_file_fault(platform::FileOp::Write, 1, EIO, true);
  EXPECT_TRUE(failed_with(volume().close(small), Status::Io, "close: WriteFile: errno 5 (Input/output error)"));
  EXPECT_FALSE(volume().sync().ok());
  platform::clear_file_faults();

  // The engine still holds the file: a new open joins it instead of being refused.
  const uint64_t again = open_ok("/small.txt", kReadWrite);
  EXPECT_EQ(read_at(again, 0, 100), pattern(100, 1));
  close_ok(again);
  close_ok(bulk);
  ASSERT_TRUE(volume().sync().ok());
  // Nothing holds it any more.
  ASSERT_TRUE(volume().unlink("/bulk.bin").ok());
  remount();
  EXPECT_EQ(get("/small.txt"), pattern(100, 1));
}

// A flush that failed is owed: the next fsync or close writes the file's data again and flushes it,
// instead of reporting success for data that never reached the disk.
TEST_F(VolumeTest, FsyncOrCloseAfterAFailedOneWritesTheDataAgain) {
  using platform::FileOp;
  const struct {
    FileOp fault;
    bool close_retries;
  } cases[] = {{FileOp::Write, false}, {FileOp::Flush, false}, {FileOp::Write, true}, {FileOp::Flush, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault == FileOp::Write ? "write" : "flush") + (c.close_retries ? ", close" : ", fsync"));
    make();
    const uint64_t id = open_ok("/a.bin", kCreate);
    write_at(id, 0, pattern(40000, 3));
    platform::inject_file_fault(c.fault, 1, EIO);
    EXPECT_FALSE(volume().fsync(id).ok());
    const uint64_t counter = disk_.container().write_counter();
    const uint64_t flushes = platform::file_op_count(FileOp::Flush);
    const Result<void> retried = c.close_retries ? volume().close(id) : volume().fsync(id);
    ASSERT_TRUE(retried.ok()) << retried.error().message;
    EXPECT_GT(disk_.container().write_counter(), counter) << "the records were written again";
    EXPECT_GT(platform::file_op_count(FileOp::Flush), flushes);
    if (!c.close_retries) close_ok(id);
    remount();
    EXPECT_EQ(get("/a.bin"), pattern(40000, 3));
  }
}

// The engine's syncs only keep writes in order; the container file is synced where a caller asks
// for durability: fsync, sync and the end of the volume, not a create, a write, a close or an unlink.
TEST_F(VolumeTest, OnlyFsyncSyncAndEndSyncTheContainerFile) {
  using platform::FileOp;
  const uint64_t flushes = platform::file_op_count(FileOp::Flush);
  ASSERT_TRUE(volume().mkdir("/d").ok());
  const uint64_t id = open_ok("/d/a.bin", kCreate);
  write_at(id, 0, pattern(40000, 4));
  close_ok(id);
  put("/d/b.txt", pattern(100, 5));
  ASSERT_TRUE(volume().unlink("/d/b.txt").ok());
  EXPECT_EQ(platform::file_op_count(FileOp::Flush), flushes);

  const uint64_t again = open_ok("/d/a.bin", kReadWrite);
  write_at(again, 0, pattern(100, 6));
  ASSERT_TRUE(volume().fsync(again).ok());
  EXPECT_GT(platform::file_op_count(FileOp::Flush), flushes);
  close_ok(again);
  const uint64_t fsynced = platform::file_op_count(FileOp::Flush);
  ASSERT_TRUE(volume().sync().ok());
  const uint64_t synced = platform::file_op_count(FileOp::Flush);
  EXPECT_GT(synced, fsynced);
  put("/d/c.txt", pattern(100, 7));
  EXPECT_EQ(platform::file_op_count(FileOp::Flush), synced);
  unmount();
  EXPECT_GT(platform::file_op_count(FileOp::Flush), synced);
  remount();
  EXPECT_EQ(get("/d/c.txt"), pattern(100, 7));
  std::vector<uint8_t> expected = pattern(40000, 4);
  std::copy_n(pattern(100, 6).begin(), 100, expected.begin());
  EXPECT_EQ(get("/d/a.bin"), expected);
  EXPECT_FALSE(volume().stat("/d/b.txt").ok());
}

}  // namespace
}  // namespace kx::kxfs::testing
