// A long copy between the host and a vault, run on a thread of its own so the window keeps
// answering. The window polls it; locking the vault stops it first, since the copy uses the vault's
// file system (the core's calls are safe from any thread, but not after the file system ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "logic/browser/vault_browser.h"

namespace CorbalantApp {

// Shorter copies run at once on the window's thread: a progress dialog would only flash.
inline constexpr uint64_t kBackgroundCopyBytes = 4u << 20;

struct CopyResult {
  int status = 0;
  std::string coreMessage;  // why it failed (LastFailureReason), read on the thread that failed
};

class CopyJob {
 public:
  using Work = std::function<int(const CopyProgress& progress)>;

  // Starts work at once on its own thread.
  explicit CopyJob(Work work);
  // Stops the work and waits for it.
  ~CopyJob();
  CopyJob(const CopyJob&) = delete;
  CopyJob& operator=(const CopyJob&) = delete;

  bool Finished() const { return finished_.load(); }
  uint64_t BytesDone() const { return bytesDone_.load(); }
  // Asks the work to stop after its current step and waits until it has.
  void Stop();
  // The work's result; waits for it to finish.
  CopyResult Result();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> bytesDone_{0};
  CopyResult result_;
  std::thread thread_;
};

}  // namespace CorbalantApp
