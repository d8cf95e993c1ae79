// Every moment a change to the volume can be cut short at: the file layer fails every write after
// the first N of the change, as if the process had died there, for each N until the change
// completes; and once more with the write it cuts torn, half of its pages written, as a process
// killed inside a write leaves it. What the next open makes of it must be what the volume can
// promise after a crash: the files the change does not touch read back, and fsck.fat finds
// nothing worse than lost clusters (clusters no file reaches, or past the end of a file) and a
// stale free-cluster hint. In particular no entry may be left on clusters that are free, nor two
// entries on one chain: the next allocation or removal would then destroy another file's data.
// Once the volume is mounted again, no chain goes on past the end of its file either.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine_disk.h"
#include "fs/volume/volume.h"
#include "platform/file_faults.h"
#include "testing/block_image.h"
#include "testing/fat_tools.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::EngineDisk;
using testing::pattern;

struct Change {
  const char* name;
  std::function<FRESULT(EngineDisk&)> run;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

// Cuts the file to `size` through an open file object.
FRESULT cut(EngineDisk& disk, const std::string& path, uint32_t size) {
  auto fil = std::make_unique<FIL>();
  FRESULT res = f_open(fil.get(), disk.path(path).c_str(), FA_WRITE);
  if (res != FR_OK) return res;
  res = f_lseek(fil.get(), size);
  if (res == FR_OK) res = f_truncate(fil.get());
  const FRESULT closed = f_close(fil.get());
  return res != FR_OK ? res : closed;
}

const Change kChanges[] = {
    {"unlink", [](EngineDisk& d) { return f_unlink(d.path("/docs/victim.bin").c_str()); }},
    {"remove_folder", [](EngineDisk& d) { return f_unlink(d.path("/docs/empty").c_str()); }},
    {"overwrite", [](EngineDisk& d) { return testing::write_file(d.path("/docs/victim.bin"), pattern(7000, 9)); }},
    {"truncate", [](EngineDisk& d) { return cut(d, "/docs/victim.bin", 10000); }},
    {"truncate_to_empty", [](EngineDisk& d) { return cut(d, "/docs/victim.bin", 0); }},
    {"move_into_folder", [](EngineDisk& d) { return f_rename(d.path("/mover.bin").c_str(), "/docs/moved.bin"); }},
    {"move_out_of_folder", [](EngineDisk& d) { return f_rename(d.path("/docs/victim.bin").c_str(), "/out.bin"); }},
    {"rename_in_place", [](EngineDisk& d) { return f_rename(d.path("/mover.bin").c_str(), "/renamed.bin"); }},
};

class CrashOrderTest : public ::testing::TestWithParam<Change> {
 protected:
  void SetUp() override {
    if (!testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
    // 4 KiB blocks: the root directory, the FAT and each folder lie in blocks of their own.
    auto disk = EngineDisk::create(template_, testing::DiskSpec{8u << 20, 4096, 64});
    ASSERT_EQ(disk->format(), FR_OK);
    ASSERT_EQ(disk->mount(), FR_OK);
    ASSERT_EQ(f_mkdir(disk->path("/docs").c_str()), FR_OK);
    ASSERT_EQ(f_mkdir(disk->path("/docs/empty").c_str()), FR_OK);
    for (const auto& [path, data] : kept_)
      ASSERT_EQ(testing::write_file(disk->path(path), data), FR_OK) << path;
    ASSERT_EQ(testing::write_file(disk->path("/docs/victim.bin"), pattern(50000, 2)), FR_OK);
    ASSERT_EQ(testing::write_file(disk->path("/mover.bin"), pattern(30000, 3)), FR_OK);
  }
  void TearDown() override { platform::clear_file_faults(); }

  void cut_after_every_write(bool torn) {
    uint64_t survivors = 0;
    for (bool crashed = true; crashed; ++survivors) {
      SCOPED_TRACE(::testing::Message() << (torn ? "torn" : "cut") << " after " << survivors << " writes");
      crashed = testing::cut_short(template_, work_, survivors, torn, [](EngineDisk& disk) { GetParam().run(disk); });

      OpenOptions read_only;
      read_only.read_only = true;
      const testing::FsckFindings left = check_image(read_only, false);
      EXPECT_TRUE(left.other.empty()) << left.output;
      const testing::FsckFindings mounted = check_image({}, true);
      EXPECT_TRUE(mounted.other.empty() && !mounted.chain_past_end) << "mounted again:\n" << mounted.output;
      if (HasFailure()) return;
    }
    EXPECT_GT(survivors, 1u) << "the change wrote nothing";
  }

  // What fsck.fat finds in the volume the cut left, as it stands or once a volume was mounted on it
  // and taken down again; the files no change touches read back either way.
  testing::FsckFindings check_image(const OpenOptions& options, bool mount) {
    auto opened = kx::testing::TestDisk::open(work_, options);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    if (!opened.ok()) return {};
    if (mount) {
      auto volume = kxfs::Volume::mount(opened.value().device());
      EXPECT_TRUE(volume.ok()) << volume.error().message;
    }
    EXPECT_TRUE(kx::testing::export_image(opened.value(), image_).ok());
    EXPECT_TRUE(testing::tools_read(image_, kept_, dir_.path()));
    return testing::run_fsck(image_);
  }

  kx::testing::TempDir dir_;
  std::string template_ = dir_.file("template.vault");
  std::string work_ = dir_.file("work.vault");
  std::string image_ = dir_.file("work.img");
  // Files no change touches, before and after the ones that change in the same folders.
  testing::Tree kept_ = {{"/keep.bin", pattern(20000, 4)}, {"/docs/keep too.txt", pattern(9000, 5)}};
};

TEST_P(CrashOrderTest, EveryCutLeavesAtMostLostClusters) { cut_after_every_write(false); }

TEST_P(CrashOrderTest, EveryTornWriteLeavesAtMostLostClusters) { cut_after_every_write(true); }

INSTANTIATE_TEST_SUITE_P(Changes, CrashOrderTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::fat
