// The decode budget: how many bytes of pixels one decoding call may hand out,
// checked against the PNG headers before anything is allocated.
#include <atomic>
#include <string>

#include "decode_budget.hpp"
#include "failure.hpp"
#include "common/error.hpp"
#include "format/png/png.hpp"
#include "common/quoted.hpp"

namespace morvane::detail {
namespace {

// One budget for the whole process, atomic because host threads may set it while others decode.
// Relaxed order is enough since no other data depends on it.
std::atomic<std::uint64_t> g_budget{MORVANE_DEFAULT_DECODE_BUDGET};

// Tests the room left before adding, so a huge total sticks at the maximum instead of wrapping to
// a small one that would pass the budget.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

std::uint64_t ImageBytes(std::span<const std::uint8_t> png) {
  const vistrelle::ImageSize size = vistrelle::ReadPngSize(png);
  return std::uint64_t{size.width} * size.height * 4;  // each at most 2^31: no wrap
}

void RequireWithinBudget(std::uint64_t bytes, std::string_view what) {
  // Loaded once so the comparison and the message agree even if another thread changes the budget
  // meanwhile. A need equal to the budget passes.
  const std::uint64_t budget = g_budget.load(std::memory_order_relaxed);
  if (bytes <= budget) return;
  throw vistrelle::Error::OverLimit(vistrelle::Layer::Converter,
                                    std::string(what) + " needs " + std::to_string(bytes) +
                                        " bytes of pixels, over the decode budget of " + std::to_string(budget) +
                                        " bytes (a host raises it with MorvaneDecodeBudgetSet)");
}

// The sum is what counts: with a budget of 100, three images of 40 bytes each total 120 and are
// refused, though each alone would pass.
void RequireFramesWithinBudget(const std::vector<vistrelle::MapEntry>& pairs) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    try {
      total = SaturatingAdd(total, ImageBytes(pairs[i].value.bitmap()));
    } catch (const vistrelle::Error& e) {
      // Rethrows with the bitmap's key and index added, keeping the original layer and offset.
      throw vistrelle::Error(e.layer(), "bitmap " + vistrelle::Quoted(pairs[i].key) + ": " + e.detail(), e.offset(),
                             static_cast<std::int64_t>(i));
    }
  }
  RequireWithinBudget(total, "decoding the " + std::to_string(pairs.size()) + " bitmaps");
}

}  // namespace morvane::detail

extern "C" {

MORVANE_API void MorvaneDecodeBudgetSet(std::uint64_t bytes) {
  // Zero restores the default, so the stored budget can't be set to zero.
  morvane::detail::g_budget.store(bytes != 0 ? bytes : MORVANE_DEFAULT_DECODE_BUDGET, std::memory_order_relaxed);
}

MORVANE_API std::uint64_t MorvaneDecodeBudgetGet(void) {
  return morvane::detail::g_budget.load(std::memory_order_relaxed);
}

}  // extern "C"
