#include "common/work_pool.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrelle {

unsigned IdleCores() noexcept {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
#if defined(__unix__)
  using Clock = std::chrono::steady_clock;
  constexpr std::int64_t kNever = -1;
  static std::atomic<std::int64_t> readAt{kNever};
  static std::atomic<unsigned> idle{cores};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  std::int64_t last = readAt.load(std::memory_order_relaxed);
  if ((last == kNever || now - last >= 1000) && readAt.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    double load = 0;
    if (getloadavg(&load, 1) == 1 && load >= 0)
      idle.store(load >= cores - 1 ? 1u : static_cast<unsigned>(cores - load), std::memory_order_relaxed);
  }
  return idle.load(std::memory_order_relaxed);
#else
  return cores;
#endif
}

unsigned WorkerCount(unsigned requested, std::size_t tasks) noexcept {
  const unsigned wanted = requested != 0 ? requested : IdleCores();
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
