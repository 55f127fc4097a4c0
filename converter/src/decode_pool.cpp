/*
 * Offers each batch to one pool shared by all calls, and runs it through ForEachIndex if that pool
 * declines.
 */
#include "decode_pool.hpp"

#include "common/work_pool.hpp"

namespace morvane::detail {

void RunDecodeTasks(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task) {
#if !defined(_WIN32)
  static vistrelle::WorkPool kept;
  if (kept.TryForEachIndex(count, threads, task)) return;
#endif
  vistrelle::ForEachIndex(count, threads, task);
}

}  // namespace morvane::detail
