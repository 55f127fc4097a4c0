// DecodeBitmap and DecodeBitmapGeneral on the ten default frames, each timed
// alternately against libpng decoding the same PNGs from memory
// (png_set_read_fn, png_read_image) in the same run. Counters: speedup =
// libpng time / ours (target >= 5 for DecodeBitmap) and its inverse, ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "png_reference.hpp"
#include "alternating.hpp"
#include "smoke.hpp"
#include "test_support.hpp"
#include "format/png/png.hpp"
#include "format/png/png_general.hpp"
#include "format/png/png_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A figure on a transparent background, for when the clip's frames are absent.
vistrelle::Image SyntheticFrame(int n) {
  vistrelle::Image image{300, 300, Bytes(300 * 300 * 4, 0)};
  // These bounds also clip the figure: frame 10 is centred on x = 195, so its right side ends 72
  // pixels out, at x = 267, where the ellipse alone would go on to 100.
  for (int y = 45; y < 296; ++y)
    for (int x = 63; x < 268; ++x) {
      // The centre moves 3 pixels right per frame, from x = 168 to 195, so no two of the ten
      // frames are alike.
      const int dx = x - 165 - n * 3, dy = y - 170;
      // An ellipse in integer steps: d is 0 at the centre and grows to 100 at the rim, reached
      // about 100 pixels to the side.
      const int d = dx * dx / 100 + dy * dy / 160;
      if (d > 100) continue;
      std::uint8_t* p = &image.rgba[static_cast<std::size_t>(y * 300 + x) * 4];
      p[0] = static_cast<std::uint8_t>(200 + (x & 31));
      p[1] = static_cast<std::uint8_t>(90 + (y & 63));
      p[2] = static_cast<std::uint8_t>(30 + ((x ^ y) & 15));
      // The rim fades out over d = 91 to 100, from alpha 231 down to 15, so the subtraction never
      // goes below zero.
      p[3] = static_cast<std::uint8_t>(d > 90 ? 255 - (d - 90) * 24 : 255);
    }
  return image;
}

// The frames as the package stores them: the clip's source frames re-encoded
// in the frame form.
const std::vector<Bytes>& Frames() {
  // Built on the first call and kept, so both benchmarks decode the same bytes.
  static const std::vector<Bytes> frames = [] {
    std::vector<Bytes> out;
    for (int n = 1; n <= 10; ++n) {
      const std::filesystem::path path = vistrelle::test::ClipDir() / "frames" / (std::to_string(n) + ".png");
      // Chosen frame by frame: a missing file is replaced alone, and the set can mix real and
      // synthetic frames.
      out.push_back(vistrelle::EncodeFrame(std::filesystem::exists(path)
                                               ? vistrelle::DecodeBitmap(vistrelle::test::ReadFileBytes(path))
                                               : SyntheticFrame(n)));
    }
    return out;
  }();
  return frames;
}

// Checks every frame against libpng before timing anything, so a fast but wrong decoder yields an
// error and no figures. The target appears only in the label; missing it fails nothing.
template <typename Decode>
void CompareWithLibpng(benchmark::State& state, Decode decode, double target) {
  const std::vector<Bytes>& frames = Frames();
  std::size_t bytes = 0;
  for (const Bytes& png : frames) {
    vistrelle::Image reference;
    if (!vistrelle::test::ReferenceDecode(png, reference) || decode(png) != reference) {
      state.SkipWithError("the decoders disagree with libpng");
      return;
    }
    bytes += png.size();
  }
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        for (const Bytes& png : frames) {
          vistrelle::Image image = decode(png);
          benchmark::DoNotOptimize(image.rgba.data());
        }
      },
      [&] {
        for (const Bytes& png : frames) {
          vistrelle::Image image;
          // A fresh image per frame, as on our side, so both times include allocating the pixels.
          // Success was already checked above.
          benchmark::DoNotOptimize(vistrelle::test::ReferenceDecode(png, image));
          benchmark::DoNotOptimize(image.rgba.data());
        }
      });
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["speedup"] = 1 / t.ratio();
  state.counters["ratio"] = t.ratio();
  state.counters["libpng_ms"] = 1e3 * t.baseline / iterations;
  state.counters["ours_ms"] = 1e3 * t.subject / iterations;
  // Counts compressed PNG bytes, not the decoded pixels.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  char label[160];
  std::snprintf(label, sizeof label, "%.2fx libpng's speed (target >= %.0fx); ten frames, %zu PNG bytes", 1 / t.ratio(),
                target, bytes);
  state.SetLabel(label);
}

void BM_DecodeBitmap(benchmark::State& state) { CompareWithLibpng(state, vistrelle::DecodeBitmap, 5); }
// Manual time, because the library's own clock would span the libpng passes as well.
BENCHMARK(BM_DecodeBitmap)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

// A target of 1 asks only that this decoder be no slower than libpng.
void BM_DecodeBitmapGeneral(benchmark::State& state) { CompareWithLibpng(state, vistrelle::DecodeBitmapGeneral, 1); }
BENCHMARK(BM_DecodeBitmapGeneral)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

}  // namespace
