#include "util/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace kx {

// One run: its tasks are claimed in index order by the caller and the workers alike. The caller
// waits until every index has been claimed and is done, so `task` is never called after it returns.
struct WorkerPool::Job {
  Job(const std::function<void(size_t)>& t, size_t n) : task(t), count(n), done(n, 0) {}

  bool is_done(size_t i) {
    std::lock_guard lock(mutex);
    return done[i] != 0;
  }
  void wait_done(size_t i) {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done[i] != 0; });
  }
  void wait_all() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done_count == count; });
  }
  void fail(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (!error) error = e;
    cancelled = true;
  }

  const std::function<void(size_t)>& task;
  const size_t count;
  std::atomic<size_t> next{0};
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done;  // guarded by mutex
  size_t done_count = 0;
  std::exception_ptr error;
};

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return new WorkerPool(cores > 1 ? std::min(cores - 1, 7u) : 0);
  }();
  return *pool;
}

WorkerPool::WorkerPool(size_t workers) {
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; callers still do all the work themselves if need be
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::run_one(Job& job) {
  const size_t i = job.next.fetch_add(1);
  if (i >= job.count) return false;
  if (!job.cancelled) {
    try {
      job.task(i);
    } catch (...) {
      job.fail(std::current_exception());
    }
  }
  {
    std::lock_guard lock(job.mutex);
    job.done[i] = 1;
    ++job.done_count;
  }
  job.finished.notify_all();
  return true;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Job> job = queue_.front();
    lock.unlock();
    const bool ran = run_one(*job);
    lock.lock();
    if (!ran) {
      auto found = std::find(queue_.begin(), queue_.end(), job);
      if (found != queue_.end()) queue_.erase(found);
    }
  }
}

void WorkerPool::run(size_t count, const std::function<void(size_t)>& task) {
  run_ordered(count, task, nullptr);
}

void WorkerPool::run_ordered(size_t count, const std::function<void(size_t)>& task,
                             const std::function<bool(size_t)>& finish) {
  if (count == 0) return;
  auto job = std::make_shared<Job>(task, count);
  const bool shared_out = count > 1 && !threads_.empty();
  if (shared_out) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(job);
    }
    wake_.notify_all();
  }
  if (!finish) {
    while (run_one(*job)) {
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      // The caller helps only with tasks no worker has reached yet: it is the one that finishes
      // them in order, and a worker already running task i ends it sooner than a new task would.
      while (!job->is_done(i)) {
        if (job->next.load() <= i)
          run_one(*job);
        else
          job->wait_done(i);
      }
      if (job->cancelled) continue;
      try {
        if (!finish(i)) job->cancelled = true;
      } catch (...) {
        job->fail(std::current_exception());
      }
    }
  }
  job->wait_all();
  if (shared_out) {
    std::lock_guard lock(mutex_);
    auto found = std::find(queue_.begin(), queue_.end(), job);
    if (found != queue_.end()) queue_.erase(found);
  }
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace kx
