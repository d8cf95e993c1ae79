// The program's own files damaged, blocked or in the way: the program still starts, says what it
// found, and keeps what the user had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logic/state_files.h"
#include "support/app_env.h"

namespace CorbalantApp {
namespace {

class DamagedStateFilesTest : public testing::AppEnv {
 protected:
  void SetUp() override { ASSERT_TRUE(MakePrivateFolder(dataDir_)); }
};

// A FIFO opened for reading waits for a writer; the start must not.
TEST_F(DamagedStateFilesTest, AFifoInPlaceOfAnyOwnFileDoesNotHoldTheStart) {
  for (const char* name : {"settings.json", "vaults.json", "audit.key", "audit.head"}) {
    std::filesystem::remove_all(dataDir_);
    ASSERT_TRUE(MakePrivateFolder(dataDir_));
    ASSERT_EQ(::mkfifo(DataFile(name).c_str(), 0600), 0) << name;
    ::alarm(30);  // a hang ends the test program instead of stalling the run
    NewModel();
    ::alarm(0);
  }
}

}  // namespace
}  // namespace CorbalantApp
