/*
 * Replaces the plain, nothrow and sized forms of global new and delete so that a block starts with
 * a prefix holding its requested size, ahead of the address the caller gets. Allocation adds that
 * size to shared atomics and raises the peak; deletion steps back to the prefix and subtracts the
 * same size. The functions at the end read or set those atomics.
 */
#include "counting_new.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_total{0};
std::atomic<std::size_t> g_limit{SIZE_MAX};
// A whole alignment unit, though the size needs less, so that the address after it stays as
// aligned as malloc's own.
constexpr std::size_t kPrefix = alignof(std::max_align_t);

void* Counted(std::size_t size) {
  // std::min keeps the subtraction from wrapping when the limit is below what is already held:
  // limit 100 with 120 held leaves 0, so asking for 1 byte throws.
  if (size > g_limit.load() - std::min(g_limit.load(), g_current.load())) throw std::bad_alloc();
  auto* block = static_cast<unsigned char*>(std::malloc(size + kPrefix));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  g_total.fetch_add(size);
  const std::size_t now = g_current.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop also ends once another thread has stored a higher
  // one.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return block + kPrefix;
}

void Uncounted(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kPrefix;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
// The nothrow forms too: a sanitizer's own would hand our delete a block without our prefix.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Uncounted(p); }

namespace vistrelle::bench {

std::size_t HeapNow() noexcept { return g_current.load(); }
std::size_t HeapPeak() noexcept { return g_peak.load(); }
std::size_t HeapTotal() noexcept { return g_total.load(); }
void ResetHeapPeak() noexcept { g_peak.store(g_current.load()); }
void SetHeapLimit(std::size_t bytes) noexcept { g_limit.store(bytes); }

}  // namespace vistrelle::bench
