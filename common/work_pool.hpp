#pragma once
// Running independent tasks on a few threads, the calling thread among them.
#include <cstddef>
#include <functional>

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
// threads, taking indices in ascending order. Once a task throws, no further
// index is started; the exception of the lowest failing index is rethrown
// after every running task has finished (every lower index has then run).
// A thread that cannot be started leaves its share to the others.
void ForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

}  // namespace vistrelle
