#pragma once
// Running independent tasks on a few threads, the calling thread among them.
#include <cstddef>
#include <functional>
#include <memory>

namespace vistrelle {

// The cores not busy with other work, at least 1: the hardware's threads less
// the other tasks that want a core. On Linux that is what runs at the moment
// of reading (read at most every kIdleCoresPeriodMs, each reading averaged
// with the one before unless that is ten periods old), so that a load that has just stopped or started
// counts at once; elsewhere the system's load over the last minute where the
// system tells it.
inline constexpr int kIdleCoresPeriodMs = 100;
unsigned IdleCores() noexcept;

// Threads for `tasks` tasks when `requested` were asked for: 0 means one per
// idle core; never more than one per task, nor more than kMaxWorkers. (On a
// busy machine, threads beyond the idle cores only wait to be scheduled, and
// the caller waits for them.)
inline constexpr unsigned kMaxWorkers = 256;
unsigned WorkerCount(unsigned requested, std::size_t tasks) noexcept;

// Runs task(0) .. task(count - 1), each once, on WorkerCount(threads, count)
// threads, the calling thread among them, taking indices in ascending order.
// Once a task throws, no further index is started; the exception of the
// lowest failing index is rethrown after every running task has finished
// (every lower index has then run). A thread that cannot be started leaves
// its share to the others. The helpers are started for the call and joined
// before it returns.
//
// Work that runs as a few workers draining a shared queue is `count` =
// `threads` = the workers, each task(i) one worker's loop: a worker that never
// started leaves its loop to run after the others, when it finds nothing left.
void ForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

// The same contract on helpers that are kept between calls: started when a
// call first needs them, never more than the call's WorkerCount less the
// caller, and joined when the pool is destroyed. One call at a time uses them;
// a call with one worker wakes none. TryForEachIndex returns false without
// running anything when another call holds the helpers, or when this process
// is a forked child of the one that started them (its copies of the threads
// are gone): the caller then runs ForEachIndex, which starts its own.
class WorkPool {
 public:
  WorkPool();
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  bool TryForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vistrelle
