#include "frame_fit.hpp"

#include <cairo.h>

#include <cstdint>
#include <cstdlib>

#include "fox_art.hpp"
#include "frame_checks.hpp"
#include "straight_alpha.hpp"

namespace foxgen {
namespace {

constexpr int kSteps = 16;

// The value in [lo, hi] whose count comes closest to `target`, for a count
// that grows with the value. Counts are whole pixels, so bisection keeps the
// best value seen rather than trusting the last one.
template <typename CountOf>
double Fit(double lo, double hi, std::int64_t target, CountOf count_of) {
  double best = lo;
  std::int64_t best_miss = -1;
  for (int step = 0; step < kSteps; ++step) {
    const double mid = (lo + hi) / 2;
    const std::int64_t miss = count_of(mid) - target;
    if (best_miss < 0 || std::llabs(miss) < best_miss) {
      best = mid;
      best_miss = std::llabs(miss);
    }
    if (miss == 0) break;
    (miss < 0 ? lo : hi) = mid;
  }
  return best;
}

std::int64_t Middle(CountRange range) { return static_cast<std::int64_t>((range.min + range.max) / 2); }

}  // namespace

vistrelle::Image RenderFrame(const Pose& pose) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameSize, kFrameSize);
  cairo_t* cr = cairo_create(surface);
  DrawFox(cr, pose);
  cairo_destroy(cr);
  vistrelle::Image image = ToStraightRgba(surface);
  cairo_surface_destroy(surface);
  return image;
}

vistrelle::Image RenderFittedFrame(Pose pose) {
  pose.tail_puff = Fit(0.9, 1.1, Middle(kOpaqueRange), [&](double puff) {
    pose.tail_puff = puff;
    return static_cast<std::int64_t>(MeasureFrame(RenderFrame(pose)).opaque);
  });
  pose.streak = Fit(0.2, 2.0, Middle(kPartialRange), [&](double streak) {
    pose.streak = streak;
    return static_cast<std::int64_t>(MeasureFrame(RenderFrame(pose)).partial);
  });
  return RenderFrame(pose);
}

}  // namespace foxgen
