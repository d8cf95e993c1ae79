// Several programs on one mount at the same moment, each on files of its own beside a shared
// folder of a few hundred files: every read of a finished file must give all its bytes and every
// unlink of an existing file must work, whatever the others do. The load runs twice, with the
// vault locked and opened again in between, and then a round of create, write, close and unlink
// in a loop. Each program checks its own answers (mount_stress.cpp).
//
// KX_STRESS_PROCESSES, KX_STRESS_SECONDS (each round), KX_STRESS_SHARED (files in the shared
// folder), KX_STRESS_UNLINKS (each program's rounds) and KX_STRESS_SEED set the run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mount_fixture.h"
#include "mount_stress/shared_files.h"

extern char** environ;

namespace kxwin::testing {
namespace {

long setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

class MountStressTest : public MountTest {
 protected:
  MountStressTest() : MountTest(uint64_t{768} << 20) {}

  // Starts one program with its output in a file of the test's folder.
  pid_t start(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    const std::string program = KX_MOUNT_STRESS;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    return spawned == 0 ? pid : -1;
  }

  // Runs one program per argument list at the same time; each must end well.
  void run_all(const std::vector<std::vector<std::string>>& runs, const std::string& round) {
    std::vector<pid_t> pids;
    for (size_t i = 0; i < runs.size(); ++i) pids.push_back(start(runs[i], output_of(round, i)));
    for (size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      if (pids[i] <= 0 || waitpid(pids[i], &status, 0) != pids[i]) continue;
      std::ifstream in(output_of(round, i));
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << round << ", program " << i << " (seed " << seed_ << "):\n" << text.str();
    }
  }

  std::string output_of(const std::string& round, size_t i) {
    return dir_.file(round + "-" + std::to_string(i) + ".out");
  }

  void make_shared_folder(int files) {
    ASSERT_EQ(mkdir(at("shared").c_str(), 0755), 0);
    for (int i = 0; i < files; ++i) {
      std::ofstream out(at(kx::stress::shared_path(i)), std::ios::binary);
      out << kx::stress::shared_content(i);
      ASSERT_TRUE(out.good());
    }
  }

  const long processes_ = setting("KX_STRESS_PROCESSES", 4);
  const std::string seconds_ = std::to_string(setting("KX_STRESS_SECONDS", 5));
  const long shared_ = setting("KX_STRESS_SHARED", 250);
  const std::string unlinks_ = std::to_string(setting("KX_STRESS_UNLINKS", 300));
  const std::string seed_ = std::to_string(setting("KX_STRESS_SEED", static_cast<long>(std::random_device{}() >> 1)));
};

TEST_F(MountStressTest, EveryReadGivesTheWholeFileAndEveryUnlinkWorksUnderConcurrentPrograms) {
  std::printf("seed %s, %ld programs, %s s a round, %ld shared files\n", seed_.c_str(), processes_, seconds_.c_str(),
              shared_);
  make_shared_folder(static_cast<int>(shared_));
  std::vector<std::vector<std::string>> load;
  for (long i = 0; i < processes_; ++i)
    load.push_back({"load", mount_dir(), std::to_string(i), seconds_, seed_, std::to_string(shared_),
                    dir_.file("state-" + std::to_string(i))});
  run_all(load, "first");
  await_releases();
  // The second round starts by checking, from the container file, everything the first left.
  reopen();
  run_all(load, "second");

  std::vector<std::vector<std::string>> unlinkers;
  for (long i = 0; i < processes_; ++i) unlinkers.push_back({"unlink", mount_dir(), std::to_string(i), unlinks_});
  run_all(unlinkers, "unlink");
}

}  // namespace
}  // namespace kxwin::testing
