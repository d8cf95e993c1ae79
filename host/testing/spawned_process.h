// Programs the host tests start beside themselves (swtpm, Xvfb, xdotool), and environment
// variables a test sets for its own run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kxwin::testing {

class SpawnedProcess {
 public:
  // Starts argv[0], found in PATH, with its output discarded. Null when it cannot be run. The
  // process is killed when the test process dies, also without a teardown.
  static std::unique_ptr<SpawnedProcess> start(const std::vector<std::string>& argv);
  // Stops the process (SIGTERM, then SIGKILL) and reaps it.
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  bool running();

 private:
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

// Runs argv to its end; its exit status, or -1 when it could not run or did not exit.
int run_program(const std::vector<std::string>& argv);

// Polls ready every 20 ms until it holds or the timeout passes.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// A local TCP port that nothing listened on a moment ago.
int free_local_port();

class ScopedEnv {
 public:
  // value null: unset while this object lives.
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kxwin::testing
