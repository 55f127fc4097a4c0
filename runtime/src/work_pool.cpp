/*
 * Runs a task for each index below a count on the calling thread and its helpers, which claim
 * indexes one at a time from a shared atomic counter. Once a task throws, the threads finish what
 * they have claimed and stop. After the helpers are joined, the caught exception with the lowest
 * index is rethrown to the caller.
 */
#include "vistrelle/work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrelle {

unsigned WorkerCount(unsigned requested, std::size_t tasks) noexcept {
  const unsigned wanted = requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  // With 8 requested and 3 tasks the result is at most 3. Zero tasks still give 1, so workers - 1
  // cannot wrap in ForEachIndex.
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({wanted, tasks, kMaxWorkers})));
}

void ForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::size_t failedIndex = count;
  std::exception_ptr failure;
  const auto work = [&]() noexcept {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        task(i);
      } catch (...) {
        const std::lock_guard lock(failureLock);
        if (i < failedIndex) {
          failedIndex = i;
          failure = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  const unsigned workers = WorkerCount(threads, count);
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(workers - 1);
    for (unsigned t = 1; t < workers; ++t) helpers.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked for; the ones running and this one share the work.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vistrelle
