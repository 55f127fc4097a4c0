#include "format/png/deflate_pool.hpp"

#include <mutex>
#include <new>
#include <vector>

namespace vistrelle::detail {

namespace {

// More idle decompressors than this are freed rather than kept.
constexpr std::size_t kMaxIdle = 64;

struct Pool {
  std::mutex mutex;
  std::vector<libdeflate_decompressor*> idle;
};

// Never destroyed: a lease may end on a thread still running at exit.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

DecompressorLease::DecompressorLease() : decompressor_(nullptr) {
  Pool& pool = ThePool();
  {
    const std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      decompressor_ = pool.idle.back();
      pool.idle.pop_back();
    }
  }
  if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
  if (decompressor_ == nullptr) throw std::bad_alloc();
}

DecompressorLease::~DecompressorLease() {
  Pool& pool = ThePool();
  {
    const std::lock_guard lock(pool.mutex);
    if (pool.idle.size() < kMaxIdle) {
      try {
        pool.idle.push_back(decompressor_);
        return;
      } catch (...) {  // no room to keep it: free it below
      }
    }
  }
  libdeflate_free_decompressor(decompressor_);
}

}  // namespace vistrelle::detail
