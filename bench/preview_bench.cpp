// The animated WebP of a long clip: 20,000 frames against 2,000, timed
// alternately, as the cost per frame. Each frame is appended to the file as
// it comes, so the ratio should stay near 1 (a muxer that walks its frame list
// on every push makes it grow with the frame count).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "alternating.hpp"
#include "render/webp_animation.hpp"

namespace {

void Animate(std::size_t frames) {
  vistrelle::Image frame{2, 2, std::vector<std::uint8_t>(16, 0x80)};
  vistrelle::cli::WebPAnimation animation(2, 2);
  for (std::size_t i = 0; i < frames; ++i) {
    frame.rgba[0] = static_cast<std::uint8_t>(i);
    animation.Add(frame, 40);
  }
  const std::vector<std::uint8_t> file = animation.Finish();
  benchmark::DoNotOptimize(file.data());
}

void BM_WebPAnimationPerFrame(benchmark::State& state) {
  constexpr std::size_t kShort = 2'000;
  constexpr std::size_t kLong = 20'000;
  const vistrelle::bench::AlternatingTotals t =
      vistrelle::bench::TimeAlternately(state, [] { Animate(kLong); }, [] { Animate(kShort); });
  const double perFrame = t.ratio() * static_cast<double>(kShort) / static_cast<double>(kLong);
  state.counters["per_frame_ratio"] = perFrame;
  char label[120];
  std::snprintf(label, sizeof label, "cost per frame at %zu frames / at %zu: %.3f (target near 1)", kLong, kShort,
                perFrame);
  state.SetLabel(label);
}
BENCHMARK(BM_WebPAnimationPerFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
