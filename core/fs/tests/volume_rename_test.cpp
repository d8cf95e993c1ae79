// Renaming: replacing targets, open files following their names, and renames that must change
// nothing (another spelling of the source, a folder into itself, a rename refused half-way).
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_faults.h"
#include "volume_fixture.h"

namespace kx::kxfs::testing {
namespace {

TEST_F(VolumeTest, RenameReplacesTargetsOfTheSameKind) {
  put("/a.txt", pattern(10, 1));
  put("/b.txt", pattern(20, 2));
  ASSERT_TRUE(volume().mkdir("/d1").ok());
  ASSERT_TRUE(volume().mkdir("/d2").ok());
  ASSERT_TRUE(volume().mkdir("/full").ok());
  put("/full/x", pattern(1));
  put("/d1/inside.txt", pattern(30, 3));

  ASSERT_TRUE(volume().rename("/a.txt", "/b.txt").ok());
  EXPECT_EQ(get("/b.txt"), pattern(10, 1));
  EXPECT_FALSE(exists("/a.txt"));
  ASSERT_TRUE(volume().rename("/d1", "/d2").ok());
  EXPECT_EQ(get("/d2/inside.txt"), pattern(30, 3));

  struct Case {
    const char* from;
    const char* to;
    Status status;
    const char* message;
  } cases[] = {
      {"/", "/x", Status::InvalidArg, "rename: root cannot be renamed"},
      {"/b.txt", "\\", Status::InvalidArg, "rename: root cannot be renamed"},
      {"/b.txt", "/d2", Status::IsDirectory, "rename: target is a directory"},
      {"/d2", "/b.txt", Status::NotDirectory, "rename: target is not a directory"},
      {"/d2", "/full", Status::NotEmpty, "rename: target directory not empty"},
      {"/none", "/y", Status::NotFound, "rename: no such file or directory"},
      {"/b.txt", "/nowhere/b.txt", Status::NotFound, "rename: no such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failed_with(volume().rename(c.from, c.to), c.status, c.message)) << c.from << " " << c.to;
  }
  const uint64_t held = open_ok("/full/x", kRead);
  put("/c.txt", pattern(5));
  EXPECT_TRUE(failed_with(volume().rename("/c.txt", "/full/x"), Status::Busy, "rename: target is open"));
  close_ok(held);
  EXPECT_TRUE(failed_with(volume().rename("/c.txt", "/full/x", false), Status::Exists, "rename: target exists"));
  EXPECT_TRUE(volume().rename("/c.txt", "/C.TXT", false).ok()) << "another spelling of the source is no target";
  ASSERT_TRUE(volume().rename("/C.TXT", "/c.txt", false).ok());
  EXPECT_EQ(get("/b.txt"), pattern(10, 1));
  EXPECT_EQ(get("/full/x"), pattern(1));
  EXPECT_EQ(get("/c.txt"), pattern(5));
}

TEST_F(VolumeTest, OpenFilesFollowTheirNames) {
  ASSERT_TRUE(volume().mkdir("/d1").ok());
  ASSERT_TRUE(volume().mkdir("/d1/sub").ok());
  const std::vector<uint8_t> data = pattern(6000, 1);
  const uint64_t id = open_ok("/d1/f.txt", kCreate);
  const uint64_t deep = open_ok("/D1/SUB/g.txt", kCreate);
  write_at(id, 0, data);
  write_at(deep, 0, pattern(10, 2));

  ASSERT_TRUE(volume().rename("/d1", "/d2").ok());
  // The same ids keep reading and writing, now under the new names.
  EXPECT_EQ(read_at(id, 0, 6000), data);
  write_at(id, 6000, pattern(4, 3));
  write_at(deep, 10, pattern(4, 4));
  EXPECT_EQ(volume().stat("/d2/f.txt").value().size, 6004u);
  // Opening the new path shares the node; the old one is gone.
  const uint64_t again = open_ok("/d2/f.txt", kReadWrite);
  EXPECT_EQ(read_at(again, 6000, 4), pattern(4, 3));
  EXPECT_TRUE(failed_with(volume().open("/d1/f.txt", kRead), Status::NotFound, "open: no such file or directory"));
  // And the file itself moves on, replacing a file there.
  put("/moved.txt", pattern(1));
  ASSERT_TRUE(volume().rename("/d2/f.txt", "/moved.txt").ok());
  EXPECT_EQ(read_at(again, 0, 6000), data);
  close_ok(id);
  close_ok(again);
  close_ok(deep);

  // Found by its entry, not its spelling: a file open under another case of a non-ASCII name
  // follows too, instead of blocking the engine's rename after the target is gone.
  put("/\xC3\xA9.txt", pattern(10, 6));
  const uint64_t other = open_ok("/\xC3\x89.TXT", kRead);
  ASSERT_TRUE(volume().rename("/\xC3\xA9.txt", "/moved.txt").ok());
  EXPECT_EQ(read_at(other, 0, 10), pattern(10, 6));
  const uint64_t joined = open_ok("/MOVED.txt", kRead);  // the node is writable: a second one would be refused
  EXPECT_EQ(read_at(joined, 0, 10), pattern(10, 6));
  remount();
  EXPECT_EQ(get("/moved.txt"), pattern(10, 6));
  EXPECT_EQ(get("/d2/sub/g.txt").size(), 14u);
}

// A file made read-only while open for writing cannot be opened for writing again after its
// rename: its ids keep reading it instead of losing it.
TEST_F(VolumeTest, FileMadeReadOnlyWhileOpenIsReadAfterItsRename) {
  const uint64_t id = open_ok("/w.txt", kCreate);
  write_at(id, 0, pattern(20, 1));
  ASSERT_TRUE(volume().set_read_only("/w.txt", true).ok());
  ASSERT_TRUE(volume().rename("/w.txt", "/r.txt").ok());
  EXPECT_EQ(read_at(id, 0, 20), pattern(20, 1));
  EXPECT_TRUE(failed_with(volume().write(id, 0, pattern(1)), Status::ReadOnly, "write: file is read-only"));
  close_ok(id);
  EXPECT_TRUE(volume().stat("/r.txt").value().read_only);
}

// A target that is the source entry under another spelling is the source: it is renamed onto
// itself, never removed.
TEST_F(VolumeTest, RenameOntoAnotherSpellingOfTheSourceKeepsTheFile) {
  struct Case {
    const char* from;
    const char* to;
    const char* listed;
  } cases[] = {
      {"/same.txt", "/same.txt", "same.txt"},
      {"/case.txt", "/CASE.txt", "CASE.txt"},
      {"/\xC3\xA9t\xC3\xA9.txt", "/\xC3\x89T\xC3\x89.txt", "\xC3\x89T\xC3\x89.txt"},
      {"/longfilename.txt", "/LONGFI~1.TXT", "LONGFI~1.TXT"},
  };
  uint32_t seed = 0;
  for (const Case& c : cases) {
    put(c.from, pattern(100, ++seed));
    const uint64_t id = open_ok(c.from, kRead);
    ASSERT_TRUE(volume().rename(c.from, c.to).ok()) << c.to;
    EXPECT_EQ(read_at(id, 0, 100), pattern(100, seed)) << c.to;
    close_ok(id);
    EXPECT_EQ(get(c.listed), pattern(100, seed)) << c.to;
    const auto listed = names("/");
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.listed), listed.end()) << c.to;
  }
  EXPECT_EQ(names("/").size(), std::size(cases));
  ASSERT_TRUE(volume().mkdir("/Folder").ok());
  put("/Folder/in.txt", pattern(3));
  ASSERT_TRUE(volume().rename("/Folder", "/FOLDER").ok());
  EXPECT_EQ(get("/FOLDER/in.txt"), pattern(3));
}

TEST_F(VolumeTest, FolderCannotMoveIntoItself) {
  ASSERT_TRUE(volume().mkdir("/d").ok());
  ASSERT_TRUE(volume().mkdir("/d/sub").ok());
  put("/d/sub/keep.txt", pattern(7));
  ASSERT_TRUE(volume().mkdir("/d/empty").ok());
  for (const char* to : {"/d/sub/x", "/d/empty", "/D/Sub/deeper", "/d//empty", "\\d\\new"}) {
    EXPECT_TRUE(failed_with(volume().rename("/d", to), Status::InvalidArg, "rename: cannot move a directory into itself"))
        << to;
  }
  EXPECT_TRUE(failed_with(volume().rename("/D/SUB", "/d/sub/x"), Status::InvalidArg,
                          "rename: cannot move a directory into itself"));
  EXPECT_TRUE(exists("/d/empty")) << "the target was not removed first";
  EXPECT_EQ(get("/d/sub/keep.txt"), pattern(7));
  EXPECT_EQ(names("/d"), (std::vector<std::string>{"sub", "empty"}));
  // A sibling whose name starts like the folder is elsewhere.
  ASSERT_TRUE(volume().rename("/d/sub", "/d/empty").ok());
  ASSERT_TRUE(volume().mkdir("/dx").ok());
  ASSERT_TRUE(volume().rename("/d", "/dx/d").ok());
  EXPECT_EQ(get("/dx/d/empty/keep.txt"), pattern(7));
}

// Every check that can fail comes before the target is removed: a refused rename leaves both
// names as they were, and the ids it closed work on.
TEST_F(VolumeTest, RefusedRenameKeepsBothNames) {
  put("/target.txt", pattern(40, 9));

  // An open node whose close fails.
  const uint64_t id = open_ok("/src.txt", kCreate);
  write_at(id, 0, pattern(50, 2));
  platform::inject_file_fault(platform::FileOp::Write, 1, EIO, true);
  EXPECT_TRUE(failed_with(volume().rename("/src.txt", "/target.txt"), Status::Io,
                          "rename: close open file: WriteFile: errno 5 (Input/output error)"));
  platform::clear_file_faults();
  EXPECT_EQ(get("/target.txt"), pattern(40, 9));
  EXPECT_EQ(read_at(id, 0, 50), pattern(50, 2));

  // A folder whose open files close until one fails: those closed before it are open again.
  ASSERT_TRUE(volume().mkdir("/dd").ok());
  ASSERT_TRUE(volume().mkdir("/tdir").ok());
  std::vector<uint64_t> clean;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "/dd/c" + std::to_string(i);
    put(name, pattern(10, i));
    clean.push_back(open_ok(name, kRead));
  }
  const uint64_t dirty = open_ok("/dd/dirty", kCreate);
  write_at(dirty, 0, pattern(5, 8));
  platform::inject_file_fault(platform::FileOp::Write, 1, EIO, true);
  EXPECT_TRUE(failed_with(volume().rename("/dd", "/tdir"), Status::Io, "rename: close open file: WriteFile: errno 5 (Input/output error)"));
  platform::clear_file_faults();
  EXPECT_TRUE(exists("/tdir"));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(read_at(clean[i], 0, 10), pattern(10, i)) << i;
  EXPECT_EQ(read_at(dirty, 0, 5), pattern(5, 8));

  // The engine's rename fails after the open nodes were closed: they come back under their old
  // names.
  const uint64_t more = open_ok("/SRC.TXT", kRead);
  EXPECT_TRUE(failed_with(volume().rename("/src.txt", "/missing/x.txt"), Status::NotFound,
                          "rename: no such file or directory"));
  write_at(id, 50, pattern(5, 3));
  EXPECT_EQ(read_at(more, 50, 5), pattern(5, 3));
  close_ok(id);
  close_ok(more);
  remount();
  EXPECT_EQ(get("/src.txt").size(), 55u);
  EXPECT_EQ(get("/target.txt"), pattern(40, 9));
}

// A rename whose write-through fails is made all the same, for the cache to write it later, and
// the failure is reported: the file is never under neither name, and its ids follow it.
TEST_F(VolumeTest, ARenameWhoseWriteThroughFailsIsMadeAndItsFailureReported) {
  ASSERT_TRUE(volume().mkdir("/from").ok());
  ASSERT_TRUE(volume().mkdir("/to").ok());
  put("/from/f.txt", pattern(100, 4));
  const uint64_t id = open_ok("/from/f.txt", kRead);
  platform::inject_file_fault(platform::FileOp::Write, 1, EIO, true);
  const auto renamed = volume().rename("/from/f.txt", "/to/g.txt");
  platform::clear_file_faults();
  EXPECT_EQ(renamed.ok() ? Status::Ok : renamed.error().code, Status::Io);
  EXPECT_FALSE(exists("/from/f.txt"));
  EXPECT_EQ(get("/to/g.txt"), pattern(100, 4));
  EXPECT_EQ(read_at(id, 0, 100), pattern(100, 4));
  close_ok(id);
  remount();
  EXPECT_FALSE(exists("/from/f.txt"));
  EXPECT_EQ(get("/to/g.txt"), pattern(100, 4));
}

// Renames that take more than one write-out: into a folder that must grow first, on FAT32 too,
// and one too large to land whole. With any one of their writes to the container failing, the
// failure is reported, and the entry is under exactly one of its names, then and after a remount.
TEST_F(VolumeTest, ARenameOfSeveralWriteOutsReportsAFailedWriteAndKeepsOneName) {
  struct Case {
    const char* name;
    VolumeSpec spec;
    bool folder;      // /a/d, holding f.bin, moves; else /a/f.bin
    int extra_names;  // beyond those that fill the target's first cluster, the last two removed
    const char* to;
  } cases[] = {
      {"a folder into a full folder", {8u << 20, 4096, 64}, true, 0, "/t/d"},
      {"a folder into a full folder, 16 KiB blocks", {8u << 20, 16384, 64}, true, 0, "/t/d"},
      {"a file into a full folder on FAT32", {257u << 20, 4096, 64}, false, 0, "/t/f.bin"},
      {"a folder across a block edge", {8u << 20, 4096, 64}, true, 1,
       "/t/a folder whose long name crosses a block edge"},
  };
  const std::vector<uint8_t> data = pattern(5000, 6);
  // A long name and a short entry each.
  auto entry = [](int i) { return "/t/entry-" + std::to_string(100 + i) + ".txt"; };
  for (const Case& c : cases) {
    const std::string from = c.folder ? "/a/d" : "/a/f.bin";
    const std::string file = c.folder ? "/f.bin" : "";
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << c.name << ", write " << nth << " failing");
      make(c.spec);
      ASSERT_TRUE(volume().mkdir("/a").ok());
      ASSERT_TRUE(volume().mkdir("/t").ok());
      if (c.folder) {
        ASSERT_TRUE(volume().mkdir(from).ok());
      }
      put(from + file, data);
      const int names = static_cast<int>((c.spec.block_size / 32 - 2) / 2) + c.extra_names;
      for (int i = 0; i < names; ++i) put(entry(i), {});
      for (int i = names - 2; c.extra_names > 0 && i < names; ++i) ASSERT_TRUE(volume().unlink(entry(i)).ok());
      ASSERT_TRUE(volume().sync().ok());
      const auto stats = volume().statfs();
      ASSERT_TRUE(stats.ok());
      // Above 65,524 clusters a volume is FAT32.
      if (c.spec.size_bytes > (256u << 20)) {
        ASSERT_GT(stats.value().total_bytes / c.spec.block_size, 65524u);
      }

      const uint64_t before = platform::file_op_count(platform::FileOp::Write);
      platform::inject_file_fault(platform::FileOp::Write, nth, EIO);
      const Result<void> renamed = volume().rename(from, c.to);
      const bool failed = platform::file_op_count(platform::FileOp::Write) - before >= nth;
      platform::clear_file_faults();
      if (failed) {
        EXPECT_EQ(renamed.ok() ? Status::Ok : renamed.error().code, Status::Io);
      } else {
        EXPECT_TRUE(renamed.ok()) << renamed.error().message;
      }
      for (const bool remounted : {false, true}) {
        if (remounted) remount();
        const bool moved = exists(std::string(c.to) + file);
        EXPECT_NE(exists(from + file), moved) << (remounted ? "after a remount" : "at once");
        EXPECT_EQ(get((moved ? std::string(c.to) : from) + file), data);
      }
      if (!failed) break;
    }
  }
}

// Open files that could not be reopened after a rename keep their ids, which fail until closed;
// closing one must not take the path from a file opened there since.
TEST_F(VolumeTest, NodeThatCouldNotBeReopenedLetsGoOfNothingElse) {
  // Eight cached blocks and ten folders: reopening the files after the rename must read folder
  // blocks back from the container, which then fails.
  make(VolumeSpec{8u << 20, 16384, 8});
  ASSERT_TRUE(volume().mkdir("/top").ok());
  std::vector<uint64_t> ids;
  for (int i = 0; i < 10; ++i) {
    const std::string dir = "/top/d" + std::to_string(i);
    ASSERT_TRUE(volume().mkdir(dir).ok());
    ids.push_back(open_ok(dir + "/f.txt", kCreate));
    write_at(ids.back(), 0, pattern(10, i));
  }
  ASSERT_TRUE(volume().sync().ok());
  ASSERT_TRUE(volume().stat("/top").ok());
  platform::inject_file_fault(platform::FileOp::Read, 1, EIO, true);
  auto renamed = volume().rename("/top", "/moved");
  platform::clear_file_faults();
  ASSERT_TRUE(failed_with(renamed, Status::Io, "rename: reopen: ReadFile: errno 5 (Input/output error)"));

  std::vector<int> dead;
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> buf(10);
    auto r = volume().read(ids[i], 0, buf);
    if (r.ok()) {
      EXPECT_EQ(buf, pattern(10, i));
    } else {
      EXPECT_TRUE(failed_with(r, Status::InvalidArg, "read seek: invalid file object"));
      dead.push_back(i);
    }
  }
  ASSERT_FALSE(dead.empty());
  const std::string path = "/moved/d" + std::to_string(dead[0]) + "/f.txt";
  const uint64_t fresh = open_ok(path, kReadWrite);
  for (int i = 0; i < 10; ++i) {
    const bool was_dead = std::find(dead.begin(), dead.end(), i) != dead.end();
    EXPECT_EQ(volume().close(ids[i]).ok(), !was_dead) << i;
  }
  const uint64_t shared = open_ok(path, kReadWrite);  // joins the fresh node
  write_at(fresh, 0, pattern(3, 99));
  EXPECT_EQ(read_at(shared, 0, 3), pattern(3, 99));
  close_ok(fresh);
  close_ok(shared);
  remount();
  EXPECT_EQ(get(path).size(), 10u);
}

}  // namespace
}  // namespace kx::kxfs::testing
