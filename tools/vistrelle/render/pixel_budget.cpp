/*
 * Keeps the running total of pixels one command spends, and defines the flag that sets its limit.
 */
#include "render/pixel_budget.hpp"

#include "cli/common_flags.hpp"

#include <stdexcept>

#include <CLI/CLI.hpp>

namespace vistrelle::cli {

std::string PixelBudgetSpent(std::uint64_t max) {
  return "the command's budget of " + std::to_string(max) + " decoded and rendered pixels is spent (--max-pixels)";
}

void PixelBudget::Spend(std::uint64_t pixels, const std::string& what) {
  // The test comes before the addition, so spent_ never passes max_ and the subtraction in Fits
  // cannot wrap.
  if (!Fits(pixels)) throw std::runtime_error(what + ": " + PixelBudgetSpent(max_));
  spent_ += pixels;
}

void AddMaxPixelsOption(CLI::App& command, std::uint64_t& max) {
  command.add_option("--max-pixels", max, "the most pixels the command decodes and renders in all")
      ->check(CountArgument(1))
      ->capture_default_str();
}

}  // namespace vistrelle::cli
