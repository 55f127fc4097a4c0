#include "decode_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/work_pool.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace morvane::detail {
namespace {

// One call's tasks, shared by the caller and the helpers that join it.
struct Job {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::size_t failedIndex = 0;
  std::exception_ptr failure;

  void Work() noexcept {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        (*task)(i);
      } catch (...) {
        const std::lock_guard lock(failureLock);
        if (!failure || i < failedIndex) {
          failedIndex = i;
          failure = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
};

#if !defined(_WIN32)

class Pool {
 public:
  ~Pool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // False when the kept threads are busy with another call, or belong to the
  // parent of this forked process.
  bool Run(Job& job, unsigned helpers) {
    const std::unique_lock use(inUse_, std::try_to_lock);
    if (!use.owns_lock() || getpid() != owner_) return false;
    Grow(helpers);
    {
      const std::lock_guard lock(mutex_);
      job_ = &job;
      seats_ = std::min<std::size_t>(helpers, threads_.size());
    }
    wake_.notify_all();
    job.Work();
    std::unique_lock lock(mutex_);
    // No helper joins from here on; those that did leave once the tasks run out.
    seats_ = 0;
    done_.wait(lock, [&] { return active_ == 0; });
    job_ = nullptr;
    return true;
  }

 private:
  // Starts helpers up to `wanted` (under inUse_); fewer when a thread cannot be started.
  void Grow(unsigned wanted) {
    try {
      while (threads_.size() < wanted) threads_.emplace_back([this] { Serve(); });
    } catch (...) {
      // The ones running share the work.
    }
  }

  void Serve() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (job_ != nullptr && seats_ > 0); });
      if (stopping_) return;
      --seats_;
      ++active_;
      Job* job = job_;
      lock.unlock();
      job->Work();
      lock.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  const pid_t owner_ = getpid();
  std::mutex inUse_;  // one call at a time on the kept threads
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  Job* job_ = nullptr;
  std::size_t seats_ = 0;   // helpers that may still join job_
  std::size_t active_ = 0;  // helpers working on job_
  bool stopping_ = false;
};

Pool& KeptThreads() {
  static Pool pool;
  return pool;
}

#endif

}  // namespace

void RunDecodeTasks(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task) {
  const unsigned workers = vistrelle::WorkerCount(threads, count);
  if (workers <= 1) {
    // One thread: no helper is woken, so a busy machine costs nothing extra.
    Job job;
    job.task = &task;
    job.count = count;
    job.Work();
    if (job.failure) std::rethrow_exception(job.failure);
    return;
  }
#if !defined(_WIN32)
  Job job;
  job.task = &task;
  job.count = count;
  if (KeptThreads().Run(job, workers - 1)) {
    if (job.failure) std::rethrow_exception(job.failure);
    return;
  }
#endif
  vistrelle::ForEachIndex(count, workers, task);
}

}  // namespace morvane::detail
