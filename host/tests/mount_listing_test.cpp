// A listing read in chunks while files change: a later chunk gives its entries' attributes only
// while nothing changed since the listing was read, whoever made the change (a program on the
// mount or the window through the core), so the kernel never takes older attributes in place of
// newer ones it holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using ListingTest = MountTest;

// The steps a program saw: it reads the first chunk of a folder's listing, f299 (the folder's last
// entry) grows from 10 to 100,000 bytes, stat shows the new size, the program reads the rest of
// the listing. Afterwards stat and a read must still show the new size.
TEST_F(ListingTest, AFileGrownBetweenTwoChunksOfAListingKeepsItsNewSize) {
  struct Case {
    const char* how;
    std::function<void(const std::string& data)> grow;
  };
  const Case cases[] = {
      {"through the core", [this](const std::string& data) { write_through_core(fs_, "/d/f299", data); }},
      {"through the mount",
       [this](const std::string& data) {
         const int fd = open(at("d/f299").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
         ASSERT_EQ(close(fd), 0);
       }},
  };
  const std::string grown(100000, 'g');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(kx_fs_mkdir(fs_, "/d", nullptr), 0);
    for (int i = 0; i < 300; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/d/f%03d", i);
      ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, name, "0123456789"));
    }
    const int dir = open(at("d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // A buffer of a few entries: the kernel asks for one chunk and hands out its first entries.
    std::vector<char> buf(1 << 20);
    ASSERT_GT(syscall(SYS_getdents64, dir, buf.data(), 128), 0);

    ASSERT_NO_FATAL_FAILURE(c.grow(grown));
    struct stat st{};
    ASSERT_EQ(stat(at("d/f299").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100000);

    long got = 0;
    while ((got = syscall(SYS_getdents64, dir, buf.data(), buf.size())) > 0) {
    }
    EXPECT_EQ(got, 0);
    close(dir);
    ASSERT_EQ(stat(at("d/f299").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100000) << "the listing's later chunk gave the size from before";
    EXPECT_EQ(sh("wc -c < " + quoted(at("d/f299"))).out, "100000\n");
    ASSERT_EQ(sh("rm -r " + quoted(at("d"))).code, 0);
  }
}

// The count a listing compares, on the handlers themselves: the first chunk is served, something
// happens, the rest is served. Only a change may take the attributes out of the later chunk.
TEST_F(HandlersTest, ALaterChunkGivesAttributesOnlyWhileNothingChangedSinceTheListingWasRead) {
  const FspFileSystemInterface& h = host_interface();
  FspFileSystem* fs = &file_system_;
  void* open_file = nullptr;  // a program's open of /d/b, through the handlers
  uint64_t window_handle = 0;  // the window's, through the core
  const auto open_b = [&](uint32_t access) {
    FspFileInfo info;
    ASSERT_EQ(h.Open(fs, "/d/b", 0, access, &open_file, &info), STATUS_SUCCESS);
  };
  // As a program's close does.
  const auto close_b = [&] {
    EXPECT_EQ(h.FlushOnClose(fs, open_file), STATUS_SUCCESS);
    EXPECT_EQ(h.Cleanup(fs, open_file, 0), STATUS_SUCCESS);
    h.Close(fs, open_file);
  };
  struct Case {
    const char* between;
    bool attributes_later;
    std::function<void()> run;     // between the two chunks
    std::function<void()> finish;  // after them
  };
  const auto nothing = [] {};
  const Case cases[] = {
      // A write counts when it is made, not only when its file is closed.
      {"a write through the core", false,
       [&] {
         ASSERT_EQ(kx_fs_open(fs_, "/d/b", KX_FS_O_WRITE, nullptr, &window_handle), 0);
         size_t done = 0;
         ASSERT_EQ(kx_fs_write(fs_, window_handle, 0, "longer now", 10, nullptr, &done), 0);
       },
       [&] { EXPECT_EQ(kx_fs_release(fs_, window_handle), 0); }},
      {"a write through the mount", false,
       [&] {
         open_b(FILE_WRITE_DATA);
         uint32_t done = 0;
         EXPECT_EQ(h.Write(fs, open_file, "longer now", 0, 10, false, false, &done, nullptr), STATUS_SUCCESS);
       },
       close_b},
      {"a rename through the core", false, [&] { EXPECT_EQ(kx_fs_rename(fs_, "/d/a", "/d/z", nullptr), 0); }, nothing},
      {"an open for writing closed without a write", true,
       [&] {
         open_b(FILE_WRITE_DATA);
         close_b();
       },
       nothing},
      {"reads and stats", true,
       [&] {
         open_b(FILE_READ_DATA);
         char buf[8];
         uint32_t done = 0;
         FspFileInfo info;
         EXPECT_EQ(h.Read(fs, open_file, buf, 0, sizeof buf, &done), STATUS_SUCCESS);
         EXPECT_EQ(h.GetFileInfo(fs, open_file, &info), STATUS_SUCCESS);
         EXPECT_EQ(h.GetFileInfoByName(fs, "/d/c", &info), STATUS_SUCCESS);
         close_b();
       },
       nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    ASSERT_EQ(kx_fs_mkdir(fs_, "/d", nullptr), 0);
    for (const char* name : {"/d/a", "/d/b", "/d/c", "/d/e"}) ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, name, "x"));
    void* dir = nullptr;
    FspFileInfo info;
    ASSERT_EQ(h.Open(fs, "/d", FILE_DIRECTORY_FILE, FILE_READ_DATA, &dir, &info), STATUS_SUCCESS);
    // ".", ".." and the first entry, then the chunk is full.
    uint64_t next = 0;
    ASSERT_EQ(h.ReadDirectory(fs, dir, 0, [&](uint64_t marker, const FspDirInfo& entry) {
      EXPECT_TRUE(entry.FileInfoCurrent) << entry.FileName;
      next = marker;
      return marker < 3;
    }), STATUS_SUCCESS);
    ASSERT_EQ(next, 3u);
    ASSERT_NO_FATAL_FAILURE(c.run());
    std::vector<std::string> later;
    ASSERT_EQ(h.ReadDirectory(fs, dir, next, [&](uint64_t, const FspDirInfo& entry) {
      later.push_back(entry.FileName);
      EXPECT_EQ(entry.FileInfoCurrent, c.attributes_later) << entry.FileName;
      return true;
    }), STATUS_SUCCESS);
    EXPECT_EQ(later, (std::vector<std::string>{"b", "c", "e"})) << "the names are served either way";
    c.finish();
    EXPECT_EQ(h.Cleanup(fs, dir, 0), STATUS_SUCCESS);
    h.Close(fs, dir);
    for (const char* name : {"/d/a", "/d/z", "/d/b", "/d/c", "/d/e"}) kx_fs_unlink(fs_, name, nullptr);
    ASSERT_EQ(kx_fs_rmdir(fs_, "/d", nullptr), 0);
  }
}

}  // namespace
}  // namespace kxwin::testing
