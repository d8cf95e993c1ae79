/*
 * Exercises the platform file layer against real files in a per-test temporary directory: opening
 * with its writer lock, positional and gathered transfers, zeroing ranges, size, flush, delete and
 * rename. Failures are planted through the platform fault hooks: inject_file_fault fails the nth
 * call of one operation with a chosen errno, and inject_torn_crash_after cuts a gathered write at
 * a page boundary. file_op_count reports how many platform calls an operation made. Each test
 * checks both the Status code and the exact message, which carries either the path or the platform
 * operation's name with its errno text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kx {
namespace {

using platform::FileOp;

class FileTest : public ::testing::Test {
 protected:
  // Runs even when an assertion ends a test early, so a planted fault that was never consumed
  // cannot fire in a later test.
  void TearDown() override { platform::clear_file_faults(); }

  // The temporary ofstream is flushed and closed at the end of its full expression, so the file is
  // complete before any open_file call that follows.
  std::string make_file(const std::string& name, const std::string& content) {
    std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  testing::TempDir dir_;
};

// A failed open reports the path alone as its message, for NotFound and Exists alike.
TEST_F(FileTest, OpenErrorsCarryThePath) {
  std::string missing = dir_.file("missing.vault");
  auto r = open_file(missing, OpenMode::ReadOnly);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, Status::NotFound);
  EXPECT_EQ(r.error().message, missing);
  // CreateNew creates no missing parent directories; a path under them fails as NotFound.
  EXPECT_EQ(open_file(dir_.file("no/such/dir/x"), OpenMode::CreateNew).error().code, Status::NotFound);

  // CreateNew on an existing file must fail with Exists and leave its bytes alone, which the
  // read-back of "keep me" checks.
  std::string existing = make_file("existing", "keep me");
  auto exists = open_file(existing, OpenMode::CreateNew);
  EXPECT_EQ(exists.error().code, Status::Exists);
  EXPECT_EQ(exists.error().message, existing);
  std::ifstream in(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

  // This name must fail with NotFound under CreateNew and leave no file behind.
  std::string bad_utf8 = dir_.file("bad\xC3(name");
  EXPECT_EQ(open_file(bad_utf8, OpenMode::CreateNew).error().code, Status::NotFound);
  EXPECT_FALSE(file_exists(bad_utf8));
}

// The message names what stands at the path, in the system's words where it has any.
TEST_F(FileTest, OnlyRegularFilesOpen) {
  // A FIFO, a symlink and the test directory itself cover three kinds of non-regular target.
  std::string fifo = dir_.file("fifo"), loop = dir_.file("loop");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The link's target is its own path, so resolving it loops and the system reports too many
  // levels of links.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir_.path(), "CreateFileW: errno 21 (Is a directory)"},
      {fifo, "CreateFileW: not a regular file"},
      {loop, "CreateFileW: errno 40 (Too many levels of symbolic links)"},
  };
  for (const auto& [path, message] : cases) {
    // Both modes must give the same Io code and message, so the type check does not depend on
    // write access.
    for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
      auto r = open_file(path, mode);  // must not block on the FIFO
      ASSERT_FALSE(r.ok()) << path;
      EXPECT_EQ(r.error().code, Status::Io);
      EXPECT_EQ(r.error().message, message);
    }
  }
}

// Within one process only one ReadWrite handle may exist per file, while ReadOnly handles open
// beside it.
TEST_F(FileTest, WriterLockWithinProcess) {
  std::string path = make_file("c.vault", "0123456789");
  auto writer = open_file(path, OpenMode::ReadWrite);
  ASSERT_TRUE(writer.ok());

  // The second writer is refused as Busy, and the message ends with the path.
  auto second = open_file(path, OpenMode::ReadWrite);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, Status::Busy);
  EXPECT_EQ(second.error().message, "file is open for writing by another process: " + path);

  // A reader opens and reads; closing the reader must not drop the writer's lock.
  {
    auto reader = open_file(path, OpenMode::ReadOnly);
    ASSERT_TRUE(reader.ok());
    std::vector<uint8_t> buf(10);
    ASSERT_TRUE(read_at(reader.value(), 0, buf).ok());
  }
  EXPECT_EQ(open_file(path, OpenMode::ReadWrite).error().code, Status::Busy);

  // Moving a File moves the lock with it: the source reports not open, yet a new writer is still
  // refused.
  File moved = std::move(writer.value());
  EXPECT_FALSE(writer.value().is_open());
  EXPECT_EQ(open_file(path, OpenMode::ReadWrite).error().code, Status::Busy);
  // Assigning an empty File drops the moved handle and its lock, after which a writer opens again.
  moved = File();
  EXPECT_TRUE(open_file(path, OpenMode::ReadWrite).ok());
}

// The forked child must see the parent's write lock: its ReadWrite open is Busy while a ReadOnly
// open succeeds.
TEST_F(FileTest, WriterLockAcrossProcesses) {
  std::string path = make_file("c.vault", "data");
  auto writer = open_file(path, OpenMode::ReadWrite);
  ASSERT_TRUE(writer.ok());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = open_file(path, OpenMode::ReadWrite);
    bool reader_ok = open_file(path, OpenMode::ReadOnly).ok();
    // The child reports through its exit status only, 0 when both expectations hold and 1
    // otherwise; _exit keeps it from running the test framework's teardown.
    _exit(!r.ok() && r.error().code == Status::Busy && reader_ok ? 0 : 1);
  }
  int status = 0;
  // The test passes only if the child exited normally with status 0.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A write of 11 bytes at offset 100 into a new file makes it 100 + 11 = 111 bytes long.
TEST_F(FileTest, ReadsAndWritesWholeRanges) {
  auto f = open_file(dir_.file("new"), OpenMode::CreateNew);
  ASSERT_TRUE(f.ok());
  const File& file = f.value();
  std::vector<uint8_t> data = testing::bytes_of("hello world");
  ASSERT_TRUE(write_at(file, 100, data).ok());
  EXPECT_EQ(file_size(file).value(), 111u);

  std::vector<uint8_t> back(11);
  ASSERT_TRUE(read_at(file, 100, back).ok());
  EXPECT_EQ(back, data);
  // The 0xFF fill proves read_at overwrote the buffer; the 100 bytes never written read back as
  // zeros.
  std::vector<uint8_t> hole(100, 0xFF);
  ASSERT_TRUE(read_at(file, 0, hole).ok());
  EXPECT_EQ(hole, std::vector<uint8_t>(100, 0));

  // Reading 10 bytes at 106 needs bytes 106 to 115, but only 5 exist, so the short read is an Io
  // error and not a partial result.
  std::vector<uint8_t> past(10);
  auto eof = read_at(file, 106, past);
  EXPECT_EQ(eof.error().code, Status::Io);
  EXPECT_EQ(eof.error().message, "unexpected end of file");

  // Empty transfers succeed anywhere without touching the file.
  EXPECT_TRUE(read_at(file, 1u << 30, {}).ok());
  EXPECT_TRUE(write_at(file, 1u << 30, {}).ok());
  // Still 111 bytes: the empty write at 1 GiB did not extend the file.
  EXPECT_EQ(file_size(file).value(), 111u);

  // A default File is not open, and both transfers refuse it with "file not open".
  File empty;
  EXPECT_EQ(read_at(empty, 0, back).error().message, "file not open");
  EXPECT_EQ(write_at(empty, 0, data).error().message, "file not open");
}

// Each platform operation that fails reports its own name and errno text, and only the first call
// of that operation is planned to fail.
TEST_F(FileTest, PlatformFailuresKeepOperationNames) {
  auto f = open_file(dir_.file("f"), OpenMode::CreateNew);
  ASSERT_TRUE(f.ok());
  std::vector<uint8_t> buf(4);
  ASSERT_TRUE(write_at(f.value(), 0, buf).ok());

  struct Case {
    FileOp op;
    const char* message;
    std::function<Result<void>()> call;
  } cases[] = {
      {FileOp::Read, "ReadFile: errno 5 (Input/output error)", [&] { return read_at(f.value(), 0, buf); }},
      {FileOp::Write, "WriteFile: errno 5 (Input/output error)", [&] { return write_at(f.value(), 0, buf); }},
      {FileOp::Flush, "FlushFileBuffers: errno 5 (Input/output error)", [&] { return flush_file(f.value()); }},
      {FileOp::Truncate, "SetEndOfFile: errno 5 (Input/output error)", [&] { return set_file_size(f.value(), 10); }},
      {FileOp::Delete, "DeleteFileW: errno 5 (Input/output error)", [&] { return delete_file(dir_.file("f")); }},
  };
  for (const Case& c : cases) {
    // Makes the next call of c.op fail with EIO; the case's second call must then succeed, showing
    // the fault is spent.
    platform::inject_file_fault(c.op, 1, EIO);
    auto r = c.call();
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code, Status::Io);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(c.call().ok()) << "only the planned call fails: " << c.message;
    platform::clear_file_faults();
  }
  // The Delete case's successful second call removed the file, so it is gone once the loop ends.
  EXPECT_FALSE(file_exists(dir_.file("f")));
}

// EINTR on the first Write and on the first Read is not surfaced: each transfer retries and the
// bytes still round-trip.
TEST_F(FileTest, InterruptedTransfersAreRetried) {
  auto f = open_file(dir_.file("f"), OpenMode::CreateNew);
  ASSERT_TRUE(f.ok());
  platform::inject_file_fault(FileOp::Write, 1, EINTR);
  ASSERT_TRUE(write_at(f.value(), 0, testing::bytes_of("abc")).ok());
  platform::inject_file_fault(FileOp::Read, 1, EINTR);
  std::vector<uint8_t> back(3);
  ASSERT_TRUE(read_at(f.value(), 0, back).ok());
  EXPECT_EQ(back, testing::bytes_of("abc"));
}

TEST_F(FileTest, GatheredWriteCountsEachPieceAndFailsBetweenThem) {
  auto f = open_file(dir_.file("f"), OpenMode::CreateNew);
  ASSERT_TRUE(f.ok());
  // More pieces than one platform call takes, of uneven sizes, an empty one among them.
  std::vector<std::vector<uint8_t>> data;
  // Sizes cycle through 1 to 7 by i % 7, except piece 3, which is empty; each piece is filled with
  // the low byte of its index.
  for (size_t i = 0; i < 1500; ++i) data.emplace_back(i == 3 ? 0 : 1 + i % 7, static_cast<uint8_t>(i));
  std::vector<ByteView> pieces(data.begin(), data.end());
  std::vector<uint8_t> whole;
  for (const auto& d : data) whole.insert(whole.end(), d.begin(), d.end());

  // Resets the operation counts, so the count below covers only this gathered write.
  platform::clear_file_faults();
  platform::inject_file_fault(FileOp::Write, 2, EINTR);  // retried, as by write_at
  ASSERT_TRUE(write_gathered(f.value(), 10, pieces).ok());
  // Each of the 1500 pieces, the empty one included, counts one Write, and the retry of the EINTR
  // planted for the second call adds one: 1501.
  EXPECT_EQ(platform::file_op_count(FileOp::Write), 1501u);
  std::vector<uint8_t> back(whole.size());
  ASSERT_TRUE(read_at(f.value(), 10, back).ok());
  EXPECT_EQ(back, whole);
  // An empty list of pieces succeeds.
  EXPECT_TRUE(write_gathered(f.value(), 0, {}).ok());

  // A fault planned for the sixth piece: the five before it reach the file, nothing after.
  std::vector<uint8_t> ones(40, 1), twos(40, 2);
  ASSERT_TRUE(write_at(f.value(), 0, ones).ok());
  // Eight views of the first 5 bytes of twos: 40 bytes in all, written at offset 0.
  std::vector<ByteView> eights(8, ByteView(twos).first(5));
  platform::inject_file_fault(FileOp::Write, 6, ENOSPC);
  EXPECT_EQ(write_gathered(f.value(), 0, eights).error().message, "WriteFile: errno 28 (No space left on device)");
  // Five pieces of 5 bytes land: bytes 0 to 24 become 2, and bytes 25 to 39 keep their 1s.
  std::vector<uint8_t> expected(25, 2);
  expected.resize(40, 1);
  back.resize(40);
  ASSERT_TRUE(read_at(f.value(), 0, back).ok());
  EXPECT_EQ(back, expected);

  File closed;
  EXPECT_EQ(write_gathered(closed, 0, eights).error().message, "file not open");
}

// A crash planned inside a gathered write: the pieces before the cut one reach the file whole, the
// cut one up to the page boundary the tear names (its first one, or the one nearest its middle),
// nothing after it; the writes after the crash fail and write nothing.
TEST_F(FileTest, ATornWriteLeavesItsPagesBeforeTheCut) {
  struct Case {
    // Which page boundary inside the cut piece the crash tears at.
    platform::Tear where;
    // How many pieces reach the file whole before the cut one.
    uint64_t survivors;
    size_t new_bytes;  // from offset 100 on
  } cases[] = {
      {platform::Tear::AtFirstPage, 0, 4096 - 100},  // the first piece cut at its first page boundary
      {platform::Tear::AtMiddle, 0, 4096 - 100},      // its middle at 6100 falls back to the same one
      {platform::Tear::AtFirstPage, 1, 12288 - 100},  // the second piece, 12100 to 24100
      {platform::Tear::AtMiddle, 1, 16384 - 100},
      {platform::Tear::AtFirstPage, 2, 24576 - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "after " << c.survivors << " pieces, at "
                                      << (c.where == platform::Tear::AtFirstPage ? "the first page" : "the middle"));
    // Each case starts clean: no planned faults, and the previous case's file removed so CreateNew
    // can succeed.
    platform::clear_file_faults();
    const std::string path = dir_.file("torn");
    std::remove(path.c_str());
    auto f = open_file(path, OpenMode::CreateNew);
    ASSERT_TRUE(f.ok());
    // 40000 bytes of 1s, then three 12000-byte pieces of 2s at offset 100, which span 100 to
    // 36100: piece 0 covers 100 to 12100, piece 1 12100 to 24100, and piece 2 24100 to 36100.
    const std::vector<uint8_t> old(40000, 1), fresh(12000, 2);
    ASSERT_TRUE(write_at(f.value(), 0, old).ok());
    const std::vector<ByteView> pieces(3, ByteView(fresh));
    platform::inject_torn_crash_after(c.survivors, c.where);
    EXPECT_FALSE(write_gathered(f.value(), 100, pieces).ok());
    EXPECT_FALSE(write_at(f.value(), 0, fresh).ok());
    // The crash plan is lifted so the read-back can reach the file.
    platform::clear_file_faults();
    std::vector<uint8_t> expected = old, back(old.size());
    // Only the bytes from 100 up to the tear's boundary hold 2s, for example 4096 - 100 = 3996 of
    // them when the first piece is cut at its first page.
    std::fill_n(expected.begin() + 100, c.new_bytes, 2);
    ASSERT_TRUE(read_at(f.value(), 0, back).ok());
    EXPECT_TRUE(back == expected);
  }
}

// Both paths must leave the same bytes and the same size: hole punching, and the fallback taken
// when punching reports EOPNOTSUPP.
TEST_F(FileTest, ZeroRangeWithAndWithoutHolePunching) {
  for (bool punch_fails : {false, true}) {
    std::string path = dir_.file(punch_fails ? "fallback" : "punch");
    auto f = open_file(path, OpenMode::CreateNew);
    ASSERT_TRUE(f.ok());
    // 3 << 20 is 3 MiB of 1s; 5 << 19 is 2.5 MiB, zeroed from offset 4096.
    std::vector<uint8_t> ones(3 << 20, 1);
    ASSERT_TRUE(write_at(f.value(), 0, ones).ok());
    // Resets the operation counts, so the Write count below covers only the fallback's writes and
    // not the 3 MiB write above.
    platform::clear_file_faults();
    if (punch_fails) platform::inject_file_fault(FileOp::Zero, 1, EOPNOTSUPP);
    ASSERT_TRUE(zero_range(f.value(), 4096, (5 << 19)).ok());
    std::vector<uint8_t> back(ones.size());
    ASSERT_TRUE(read_at(f.value(), 0, back).ok());
    for (size_t i = 0; i < back.size(); ++i) {
      bool zeroed = i >= 4096 && i < 4096 + (5u << 19);
      ASSERT_EQ(back[i], zeroed ? 0 : 1) << i;
    }
    // Zeroing never changes the file's size, by either path.
    EXPECT_EQ(file_size(f.value()).value(), ones.size());
    // The fallback writes 2.5 MiB of zeros as 1 MiB, 1 MiB and 0.5 MiB.
    if (punch_fails) {
      EXPECT_EQ(platform::file_op_count(FileOp::Write), 3u);
    }
    // A zero-length range succeeds.
    EXPECT_TRUE(zero_range(f.value(), 0, 0).ok());
  }
}

TEST_F(FileTest, SizeFlushAndDelete) {
  std::string path = dir_.file("f");
  auto f = open_file(path, OpenMode::CreateNew);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(set_sparse(f.value()).ok());
  ASSERT_TRUE(write_at(f.value(), 0, testing::bytes_of("xyz")).ok());
  // Growing to 1 MiB extends the file with bytes that read back as zeros.
  ASSERT_TRUE(set_file_size(f.value(), 1 << 20).ok());
  EXPECT_EQ(file_size(f.value()).value(), 1u << 20);
  std::vector<uint8_t> tail(16, 0xFF);
  ASSERT_TRUE(read_at(f.value(), (1 << 20) - 16, tail).ok());
  EXPECT_EQ(tail, std::vector<uint8_t>(16, 0));
  // Shrinking cuts the file to its first 2 bytes.
  ASSERT_TRUE(set_file_size(f.value(), 2).ok());
  EXPECT_EQ(file_size(f.value()).value(), 2u);
  ASSERT_TRUE(flush_file(f.value()).ok());

  EXPECT_TRUE(file_exists(path));
  // file_exists is true for a directory as well.
  EXPECT_TRUE(file_exists(dir_.path()));
  ASSERT_TRUE(delete_file(path).ok());
  EXPECT_FALSE(file_exists(path));
  // Deleting a file that is already gone fails with the platform error and does not count as
  // success.
  auto again = delete_file(path);
  EXPECT_EQ(again.error().message, "DeleteFileW: errno 2 (No such file or directory)");
}

TEST_F(FileTest, RenameNeverReplacesTheTarget) {
  std::string from = make_file("from", "new"), to = make_file("to", "old");
  // An existing target is refused with EEXIST and keeps its old content.
  auto refused = rename_file_noreplace(from, to);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "MoveFileExW: errno 17 (File exists)");
  EXPECT_EQ(testing::read_file_bytes(to), testing::bytes_of("old"));

  // A planted EACCES fails the first rename and leaves the source in place; the next call moves it
  // along with its content.
  platform::inject_file_fault(FileOp::Rename, 1, EACCES);
  EXPECT_FALSE(rename_file_noreplace(from, dir_.file("moved")).ok());
  EXPECT_TRUE(file_exists(from));
  ASSERT_TRUE(rename_file_noreplace(from, dir_.file("moved")).ok());
  EXPECT_FALSE(file_exists(from));
  EXPECT_EQ(testing::read_file_bytes(dir_.file("moved")), testing::bytes_of("new"));
}

}  // namespace
}  // namespace kx
