#pragma once
// Amplification checking for a fuzz target: while one input is read, every
// byte allocated through malloc (C++ allocations and the C libraries' alike)
// is counted, and holding more at once than kHeldPerInputByte bytes per input
// byte plus kHeldAllowance is a finding: the target aborts, and libFuzzer
// keeps the input as a crash. A small file that buys gigabytes is found this
// way long before it exhausts the machine.
//
// The counting rides on the sanitizers' malloc hooks, so it is on in the
// libFuzzer build (address sanitizer) and in any sanitized replay; in a plain
// replay build the hooks are not there and nothing is counted.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
// Weak: present only when a sanitizer runtime is linked.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace vistrelle::fuzz {

inline constexpr std::uint64_t kHeldPerInputByte = 64;
inline constexpr std::uint64_t kHeldAllowance = std::uint64_t{64} << 20;

namespace amplification {

inline std::atomic<bool> counting{false};
inline std::atomic<std::int64_t> held{0};
inline std::atomic<std::int64_t> peak{0};

inline void OnMalloc(const volatile void*, std::size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  const std::int64_t now =
      held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size);
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

inline void OnFree(const volatile void* p) {
  if (!counting.load(std::memory_order_relaxed) || p == nullptr) return;
  held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

inline bool Available() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_get_allocated_size != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

}  // namespace amplification

// Counts from construction to destruction; one per input, on the stack of
// LLVMFuzzerTestOneInput.
class AmplificationCheck {
 public:
  explicit AmplificationCheck(std::size_t inputSize) : limit_(kHeldPerInputByte * inputSize + kHeldAllowance) {
    if (!amplification::Available()) return;
    amplification::held = 0;
    amplification::peak = 0;
    amplification::counting = true;
  }
  ~AmplificationCheck() {
    if (!amplification::counting.exchange(false)) return;
    const auto peak = static_cast<std::uint64_t>(amplification::peak.load());
    if (peak > limit_) {
      std::fprintf(stderr,
                   "amplification: the input held %llu bytes at once, more than %llu (%llu per input byte plus %llu)\n",
                   static_cast<unsigned long long>(peak), static_cast<unsigned long long>(limit_),
                   static_cast<unsigned long long>(kHeldPerInputByte), static_cast<unsigned long long>(kHeldAllowance));
      std::abort();
    }
  }
  AmplificationCheck(const AmplificationCheck&) = delete;
  AmplificationCheck& operator=(const AmplificationCheck&) = delete;

 private:
  std::uint64_t limit_;
};

}  // namespace vistrelle::fuzz
