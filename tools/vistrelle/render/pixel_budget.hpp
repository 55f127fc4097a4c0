#pragma once
// The pixels one command may decode and render, summed over the whole
// command. Each image is capped on its own, but a file of a few kilobytes can
// name one huge bitmap from thousands of frame entries; the budget bounds the
// time such a file can take. Commands decode a bitmap that frames share once.
#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace vistrelle::cli {

// 64 images at the per-image cap: minutes of work at the most.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 32;

class PixelBudget {
 public:
  explicit PixelBudget(std::uint64_t max) : max_(max) {}

  // Counts `pixels` for `what`; throws std::runtime_error, naming it, when
  // they would pass the budget.
  void Spend(std::uint64_t pixels, const std::string& what);
  // Whether `pixels` more would still fit.
  bool Fits(std::uint64_t pixels) const noexcept { return pixels <= max_ - spent_; }
  std::uint64_t max() const noexcept { return max_; }

 private:
  std::uint64_t max_;
  std::uint64_t spent_ = 0;
};

// The --max-pixels option of a command that decodes bitmaps.
void AddMaxPixelsOption(CLI::App& command, std::uint64_t& max);

// The refusal's text, for a command that reports rather than throws.
std::string PixelBudgetSpent(std::uint64_t max);

}  // namespace vistrelle::cli
