#pragma once
// The threads that help MorvaneImageSetDecodeFrames (internal): started when
// a call first needs them and kept for the next calls, rather than created
// and joined on every call.
#include <cstddef>
#include <functional>

namespace morvane::detail {

// vistrelle::ForEachIndex's contract on one process-wide vistrelle::WorkPool:
// vistrelle::WorkerCount(threads, count) workers in all, so one per idle core
// at most for 0, and the caller alone when the machine is busy. Where the kept
// threads are in use by another call, or cannot be kept (Windows, where a
// library cannot join its threads while it is unloaded; a forked child),
// threads are started for the call as before.
void RunDecodeTasks(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

}  // namespace morvane::detail
