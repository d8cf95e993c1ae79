// A drive letter is offered only when its mount folder is not a mount point.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/mount_points.h"

namespace CorbalantApp {
namespace {

TEST(MountFolders, OnlyAMountPointIsInUse) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumetrax-mount-points-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(IsMountFolderInUse((dir / "missing").string()));
  EXPECT_FALSE(IsMountFolderInUse(dir.string()));
  EXPECT_TRUE(IsMountFolderInUse("/"));
  EXPECT_TRUE(IsMountFolderInUse("/proc"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace CorbalantApp
