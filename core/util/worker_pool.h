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
  struct Job;

 public:
  // One task started in the background by start(). Destroying it waits for the task.
  class Task {
   public:
    Task() = default;
    Task(Task&&) = default;
    Task& operator=(Task&& other) noexcept;
    ~Task();

    explicit operator bool() const { return job_ != nullptr; }
    // Runs the task on the calling thread when no worker has begun it, and returns once it is done,
    // rethrowing what it threw. Afterwards the object is empty.
    void wait();

   private:
    friend class WorkerPool;
    Task(WorkerPool* pool, std::shared_ptr<Job> job) : pool_(pool), job_(std::move(job)) {}
    void wait_quietly() noexcept;

    WorkerPool* pool_ = nullptr;
    std::shared_ptr<Job> job_;
  };

  // Created on first use with one worker fewer than the machine has cores (at most 7), and never
  // destroyed: a device flushing in a static destructor may still need it. A fork waits for the
  // tasks running on its workers; the child keeps using it without workers: its callers then do
  // all the work themselves.
  static WorkerPool& shared();

  explicit WorkerPool(size_t workers);
  ~WorkerPool();  // lets running tasks finish, then joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(i) for every i in [0, count) and returns when all have finished.
  void run(size_t count, const std::function<void(size_t)>& task);
  // As run, and meanwhile calls finish(i) on the calling thread for i = 0, 1, ... in order, each as
  // soon as task(i) is done, so the caller consumes results while later tasks still run. When
  // finish returns false, tasks not yet started are skipped and finish is not called again.
  // An exception thrown by a task or by finish is rethrown here once every started task is done.
  void run_ordered(size_t count, const std::function<void(size_t)>& task, const std::function<bool(size_t)>& finish);
  // Hands `task` to the next free worker and returns at once.
  Task start(std::function<void()> task);

 private:
  void work();
  // Takes the queue's lock once no worker runs a task, and keeps the workers from claiming more.
  void park_workers();
  // Claims and runs one task of `job`; false when none was left to claim.
  static bool run_one(Job& job);
  // Shares `job` out to the workers.
  void share(const std::shared_ptr<Job>& job);
  // Waits until every task of `job` is done and withdraws it; rethrows what a task threw.
  void retire(const std::shared_ptr<Job>& job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable parked_;  // a worker started, or stopped running a task
  std::deque<std::shared_ptr<Job>> queue_;  // jobs that may still have tasks to claim
  bool stopping_ = false;
  bool forking_ = false;  // the shared pool's workers claim nothing until the fork is done
  size_t started_ = 0;    // workers that reached their loop
  size_t running_ = 0;    // workers running a task
  std::vector<std::thread> threads_;
  bool workers_gone_ = false;  // in a forked child, which has none of the threads
};

}  // namespace kx
