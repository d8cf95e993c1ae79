// A small process-wide pool of threads for the core's own data-parallel work: sealing and opening
// many block records at once. The calling thread always takes part, so a run finishes even when
// every worker is busy with another caller's run, and runs may come from any number of threads.
//
// Workers run only the tasks given here; they take no lock of the caller's, so a caller may hold
// its own mutexes across a run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

class WorkerPool {
 public:
  // Created on first use with one worker fewer than the machine has cores (at most 7), and never
  // destroyed: a device flushing in a static destructor may still need it.
  static WorkerPool& shared();

  explicit WorkerPool(size_t workers);
  ~WorkerPool();  // lets running tasks finish, then joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t workers() const { return threads_.size(); }

  // Runs task(i) for every i in [0, count) and returns when all have finished.
  void run(size_t count, const std::function<void(size_t)>& task);
  // As run, and meanwhile calls finish(i) on the calling thread for i = 0, 1, ... in order, each as
  // soon as task(i) is done, so the caller consumes results while later tasks still run. When
  // finish returns false, tasks not yet started are skipped and finish is not called again.
  // An exception thrown by a task or by finish is rethrown here once every started task is done.
  void run_ordered(size_t count, const std::function<void(size_t)>& task, const std::function<bool(size_t)>& finish);

 private:
  struct Job;

  void work();
  // Claims and runs one task of `job`; false when none was left to claim.
  static bool run_one(Job& job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;  // jobs that may still have tasks to claim
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kx
