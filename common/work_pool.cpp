#include "common/work_pool.hpp"

#include <stdlib.h>
#if defined(__linux__)
#include <fcntl.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrelle {

namespace {

#if defined(__linux__)
// The tasks running or waiting for a core across the system at this moment,
// the calling thread among them (the fourth field of /proc/loadavg,
// "running/total"); 0 when it cannot be read.
unsigned RunnableNow() noexcept {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* field = text;
  for (int skip = 0; skip < 3 && field != nullptr; ++skip) {
    field = std::strchr(field, ' ');
    if (field != nullptr) ++field;
  }
  if (field == nullptr) return 0;
  char* end = nullptr;
  const unsigned long running = std::strtoul(field, &end, 10);
  return end != field && *end == '/' ? static_cast<unsigned>(std::min<unsigned long>(running, 1u << 20)) : 0;
}
#endif

}  // namespace

unsigned IdleCores() noexcept {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
#if defined(__unix__)
  using Clock = std::chrono::steady_clock;
  constexpr std::int64_t kNever = -1;
  // In sixteenths of a task: the other tasks that want a core, smoothed over
  // the readings (each reading weighs half).
  constexpr unsigned kScale = 16;
  static std::atomic<std::int64_t> readAt{kNever};
  static std::atomic<unsigned> busy{0};
  static std::atomic<unsigned> idle{cores};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  std::int64_t last = readAt.load(std::memory_order_relaxed);
  if ((last == kNever || now - last >= kIdleCoresPeriodMs) &&
      readAt.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    unsigned others = 0;
    bool known = false;
#if defined(__linux__)
    // What runs now, rather than the last minute's average, which lags a
    // minute behind a load that has just stopped or started.
    if (const unsigned running = RunnableNow(); running > 0) {
      others = (running - 1) * kScale;
      known = true;
    }
#endif
    double load = 0;
    if (!known && getloadavg(&load, 1) == 1 && load >= 0) {
      others = static_cast<unsigned>(std::min(load, double{1u << 20}) * kScale);
      known = true;
    }
    if (known) {
      // A reading long after the one before stands alone.
      const bool alone = last == kNever || now - last > 10 * kIdleCoresPeriodMs;
      const unsigned smoothed = alone ? others : (busy.load(std::memory_order_relaxed) + others) / 2;
      busy.store(smoothed, std::memory_order_relaxed);
      const unsigned wanting = (smoothed + kScale / 2) / kScale;
      idle.store(wanting >= cores ? 1u : cores - wanting, std::memory_order_relaxed);
    }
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

  Job(std::size_t n, const std::function<void(std::size_t)>& t) : task(&t), count(n) {}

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

  void RethrowFailure() const {
    if (failure) std::rethrow_exception(failure);
  }
};

#if defined(_WIN32)
int ProcessId() noexcept { return 0; }  // no fork
#else
int ProcessId() noexcept { return static_cast<int>(getpid()); }
#endif

}  // namespace

void ForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task) {
  Job job(count, task);
  const unsigned workers = WorkerCount(threads, count);
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(workers - 1);
    for (unsigned t = 1; t < workers; ++t) helpers.emplace_back([&job] { job.Work(); });
  } catch (...) {
    // Fewer threads than asked for; the ones running and this one share the work.
  }
  job.Work();
  for (std::thread& helper : helpers) helper.join();
  job.RethrowFailure();
}

struct WorkPool::State {
  const int owner = ProcessId();
  std::mutex inUse;  // one call at a time on the kept helpers
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::vector<std::thread> threads;
  Job* job = nullptr;
  std::size_t seats = 0;   // helpers that may still join `job`
  std::size_t active = 0;  // helpers working on `job`
  bool stopping = false;

  // Starts helpers up to `wanted` (under inUse); fewer when a thread cannot be started.
  void Grow(unsigned wanted) {
    try {
      while (threads.size() < wanted) threads.emplace_back([this] { Serve(); });
    } catch (...) {
      // The ones running share the work.
    }
  }

  void Serve() noexcept {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || (job != nullptr && seats > 0); });
      if (stopping) return;
      --seats;
      ++active;
      Job* const taken = job;
      lock.unlock();
      taken->Work();
      lock.lock();
      if (--active == 0) done.notify_all();
    }
  }
};

WorkPool::WorkPool() : state_(std::make_unique<State>()) {}

WorkPool::~WorkPool() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (std::thread& t : state_->threads) t.join();
}

bool WorkPool::TryForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task) {
  const unsigned workers = WorkerCount(threads, count);
  Job job(count, task);
  if (workers <= 1) {
    // One thread: no helper is woken, so a busy machine costs nothing extra.
    job.Work();
    job.RethrowFailure();
    return true;
  }
  State& s = *state_;
  const std::unique_lock use(s.inUse, std::try_to_lock);
  if (!use.owns_lock() || ProcessId() != s.owner) return false;
  s.Grow(workers - 1);
  {
    const std::lock_guard lock(s.mutex);
    s.job = &job;
    s.seats = std::min<std::size_t>(workers - 1, s.threads.size());
  }
  s.wake.notify_all();
  job.Work();
  {
    std::unique_lock lock(s.mutex);
    // No helper joins from here on; those that did leave once the tasks run out.
    s.seats = 0;
    s.done.wait(lock, [&] { return s.active == 0; });
    s.job = nullptr;
  }
  job.RethrowFailure();
  return true;
}

}  // namespace vistrelle
