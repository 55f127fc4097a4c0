#pragma once
// libdeflate decompressors kept for reuse (internal): allocating one costs more
// than inflating a small frame. A lease takes one from the pool, or a new one,
// and gives it back. Kept in a shared pool rather than one per thread, since
// destructors of thread-local objects run at thread exit, where some threads
// libraries (winpthreads) have already torn down what they need.
#include <libdeflate.h>

namespace vistrelle::detail {

class DecompressorLease {
 public:
  DecompressorLease();  // throws std::bad_alloc
  ~DecompressorLease();
  DecompressorLease(const DecompressorLease&) = delete;
  DecompressorLease& operator=(const DecompressorLease&) = delete;

  libdeflate_decompressor* get() const noexcept { return decompressor_; }

 private:
  libdeflate_decompressor* decompressor_;
};

}  // namespace vistrelle::detail
