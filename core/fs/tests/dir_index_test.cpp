// The engine's in-memory directory index against what the directory holds: after every create,
// rename, delete and folder change, each name is found exactly when the listing (read from disk,
// without the index) shows it, the short names stay unique, and a remount (the index built again
// from disk) answers the same and finds the same entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>

#include "engine_disk.h"
#include "fs/fat/internal.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::DiskSpec;
using testing::EngineDisk;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Listed {
  std::string fname;
  std::string altname;  // empty when the entry stores its short name only
  uint32_t size;
};

class DirIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = EngineDisk::create(dir_.file("i.vault"), DiskSpec{16u << 20, 4096, 64});
    ASSERT_EQ(disk_->format(MKFS_PARM{FM_ANY | FM_SFD, 1, 0, 512, 4096}), FR_OK);  // FAT16: a fixed root
    ASSERT_EQ(disk_->mount(), FR_OK);
  }

  std::string path(const std::string& p) const { return disk_->path(p); }

  // Creates or replaces a file whose size tells it apart.
  FRESULT create(const std::string& p, uint32_t size) {
    auto fil = std::make_unique<FIL>();
    FRESULT res = f_open(fil.get(), path(p).c_str(), FA_WRITE | FA_CREATE_NEW);
    if (res != FR_OK) return res;
    const std::vector<uint8_t> data(size, 0x5A);
    uint32_t n = 0;
    res = f_write(fil.get(), data.data(), size, &n);
    const FRESULT closed = f_close(fil.get());
    return res != FR_OK ? res : closed;
  }

  // Everything the folder lists, read from disk entry by entry.
  std::map<std::string, Listed> listing(const std::string& folder) {
    DIR dj{};
    EXPECT_EQ(f_opendir(&dj, path(folder).c_str()), FR_OK);
    std::map<std::string, Listed> out;
    FILINFO info{};
    while (f_readdir(&dj, &info) == FR_OK && info.fname[0] != '\0') {
      EXPECT_TRUE(out.emplace(upper(info.fname), Listed{info.fname, info.altname, info.fsize}).second) << info.fname;
    }
    f_closedir(&dj);
    return out;
  }

  // Checks that every pool name is found exactly as the listing shows it, by its own name or (for
  // a name that is its own short name) by the short name of another spelling.
  void expect_agreement(const std::string& folder, const std::vector<std::string>& pool) {
    const auto listed = listing(folder);
    std::set<std::string> short_names;
    for (const auto& [key, entry] : listed) {
      const std::string sfn = entry.altname.empty() ? key : upper(entry.altname);
      EXPECT_TRUE(short_names.insert(sfn).second) << "short name twice: " << sfn;
    }
    for (const std::string& name : pool) {
      const auto it = listed.find(upper(name));
      const bool by_short = short_names.count(upper(name)) > 0;
      FILINFO info{};
      const FRESULT res = f_stat(path(folder + "/" + name).c_str(), &info);
      if (it != listed.end()) {
        ASSERT_EQ(res, FR_OK) << folder << "/" << name;
        EXPECT_EQ(info.fsize, it->second.size) << folder << "/" << name;
      } else if (!by_short) {
        EXPECT_EQ(res, FR_NO_FILE) << folder << "/" << name;
      }
    }
  }

  kx::testing::TempDir dir_;
  std::unique_ptr<EngineDisk> disk_;
};

TEST_F(DirIndexTest, NumberedShortNamesStayUniqueThroughDeletesAndRenames) {
  std::vector<std::string> pool;
  for (int i = 1; i <= 12; ++i) pool.push_back("longfilename" + std::to_string(i) + ".txt");
  for (uint32_t i = 0; i < pool.size(); ++i) ASSERT_EQ(create("/" + pool[i], i + 1), FR_OK) << pool[i];
  // Free the first numbers: the next names take them again, found by short name only.
  ASSERT_EQ(f_unlink(path("/longfilename1.txt").c_str()), FR_OK);
  ASSERT_EQ(f_unlink(path("/longfilename3.txt").c_str()), FR_OK);
  ASSERT_EQ(f_rename(path("/longfilename2.txt").c_str(), path("/longfilename13.txt").c_str()), FR_OK);
  ASSERT_EQ(create("/longfilename14.txt", 14), FR_OK);
  ASSERT_EQ(create("/longfilename15.txt", 15), FR_OK);
  for (int i = 13; i <= 15; ++i) pool.push_back("longfilename" + std::to_string(i) + ".txt");
  pool.push_back("LONGFI~1.TXT");
  pool.push_back("LONGFI~2.TXT");
  expect_agreement("", pool);
  // Only the numbered short names and case differ: the spelling finds the same entry.
  FILINFO info{};
  ASSERT_EQ(f_stat(path("/LONGFILENAME14.TXT").c_str(), &info), FR_OK);
  EXPECT_EQ(info.fsize, 14u);
  EXPECT_EQ(create("/LongFileName14.TXT", 1), FR_EXIST);

  disk_->unmount();
  ASSERT_EQ(disk_->mount(), FR_OK);
  expect_agreement("", pool);
}

TEST_F(DirIndexTest, AGrowingFolderReusesFreedEntriesAndFindsEveryName) {
  ASSERT_EQ(f_mkdir(path("/big").c_str()), FR_OK);
  // Five entries each: the folder spans many clusters, and holes of five open with each delete.
  auto name = [](int i) { return "a forty character long name number " + std::to_string(10000 + i); };
  std::vector<std::string> pool;
  for (int i = 0; i < 300; ++i) {
    pool.push_back(name(i));
    ASSERT_EQ(create("/big/" + name(i), static_cast<uint32_t>(i)), FR_OK) << i;
  }
  for (int i = 0; i < 300; i += 3) ASSERT_EQ(f_unlink(path("/big/" + name(i)).c_str()), FR_OK) << i;
  const uint32_t free_before = disk_->free_clusters();
  for (int i = 300; i < 400; ++i) {
    pool.push_back(name(i));
    ASSERT_EQ(create("/big/" + name(i), static_cast<uint32_t>(i)), FR_OK) << i;
  }
  // 100 new sets of five fill the 100 holes: the folder did not grow, only the new files took a
  // cluster each.
  EXPECT_EQ(free_before - disk_->free_clusters(), 100u);
  expect_agreement("/big", pool);

  disk_->unmount();
  ASSERT_EQ(disk_->mount(), FR_OK);
  expect_agreement("/big", pool);
}

// A seeded run of creates, renames (within and across folders), deletes and folder changes over
// names that differ in case, need numbered short names, or are their own short names.
TEST_F(DirIndexTest, RandomChangesKeepTheIndexInStepWithTheDisk) {
  const std::vector<std::string> folders = {"", "/sub", "/sub/deeper"};
  std::vector<std::string> pool = {"a.txt", "A.TXT", "Report.TXT", "report.txt", "my file.txt", "my_file.txt",
                                   "x+y.c", "x_y.c", "README", "readme", "notes.md", "Notes.MD"};
  for (int i = 1; i <= 8; ++i) pool.push_back("longfilename" + std::to_string(i) + ".txt");
  for (int i = 0; i < 6; ++i) pool.push_back("a rather long name that needs several entries " + std::to_string(i));
  ASSERT_EQ(f_mkdir(path("/sub").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(path("/sub/deeper").c_str()), FR_OK);
  std::mt19937 rng(27);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };

  for (int step = 0; step < 600; ++step) {
    const std::string folder = pick(folders);
    const std::string p = folder + "/" + pick(pool);
    switch (rng() % 6) {
      case 0:
      case 1: create(p, static_cast<uint32_t>(step)); break;
      case 2: f_unlink(path(p).c_str()); break;
      case 3: f_rename(path(p).c_str(), path(pick(folders) + "/" + pick(pool)).c_str()); break;
      case 4: f_mkdir(path(folder + "/" + pick(pool)).c_str()); break;
      case 5:
        if (step % 50 == 0) {  // the index built again from disk must find the same
          disk_->unmount();
          ASSERT_EQ(disk_->mount(), FR_OK);
        }
        break;
    }
    for (const std::string& f : folders) {
      expect_agreement(f, pool);
      if (HasFatalFailure()) FAIL() << "step " << step;
    }
    if (HasFailure()) FAIL() << "step " << step;
  }
}

}  // namespace
}  // namespace kx::fat
