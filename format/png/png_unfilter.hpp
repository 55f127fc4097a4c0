#pragma once
// Reversing the PNG scanline filters for 8-bit RGB and RGBA, straight into
// RGBA rows (internal). The filtered row may sit in the same buffer a little
// after the row being written: each output byte only overwrites input that
// has been read already, so `in` and `out` are deliberately not restrict.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vistrelle::detail {

enum class RowFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

inline std::uint8_t PaethPredictor(int a, int b, int c) noexcept {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// out[x] = in[x] + predict(left, above, above-left) for the colour channels of
// every pixel (and alpha when the input has it); `prior` is the RGBA row above.
template <int kIn, typename Predict>
inline void ReconstructRow(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::uint32_t width,
                           Predict predict) noexcept {
  for (int c = 0; c < kIn; ++c) out[c] = static_cast<std::uint8_t>(in[c] + predict(0, prior[c], 0));
  for (std::uint32_t x = 1; x < width; ++x) {
    const std::uint8_t* src = in + std::size_t{x} * kIn;
    std::uint8_t* dst = out + std::size_t{x} * 4;
    for (int c = 0; c < kIn; ++c)
      dst[c] = static_cast<std::uint8_t>(src[c] + predict(dst[c - 4], prior[4 * x + static_cast<unsigned>(c)],
                                                          prior[4 * x + static_cast<unsigned>(c) - 4]));
  }
}

// Reverses `filter` on one row of `width` pixels of kIn (3 or 4) bytes into
// RGBA. `prior` is the previous output row, or null for the first row. For
// kIn == 3 the alpha bytes are left to the caller. Returns false for an
// unknown filter type.
template <int kIn>
bool UnfilterRowToRgba(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                       std::uint32_t width, const std::uint8_t* zeroRow) noexcept {
  static_assert(kIn == 3 || kIn == 4);
  const std::uint8_t* above = prior != nullptr ? prior : zeroRow;
  switch (static_cast<RowFilter>(filter)) {
    case RowFilter::None:
      if constexpr (kIn == 4) {
        std::memmove(out, in, std::size_t{width} * 4);
      } else {
        for (std::uint32_t x = 0; x < width; ++x) {
          out[4 * std::size_t{x}] = in[3 * std::size_t{x}];
          out[4 * std::size_t{x} + 1] = in[3 * std::size_t{x} + 1];
          out[4 * std::size_t{x} + 2] = in[3 * std::size_t{x} + 2];
        }
      }
      return true;
    case RowFilter::Sub: ReconstructRow<kIn>(in, out, above, width, [](int a, int, int) { return a; }); return true;
    case RowFilter::Up: ReconstructRow<kIn>(in, out, above, width, [](int, int b, int) { return b; }); return true;
    case RowFilter::Average:
      ReconstructRow<kIn>(in, out, above, width, [](int a, int b, int) { return (a + b) >> 1; });
      return true;
    case RowFilter::Paeth:
      ReconstructRow<kIn>(in, out, above, width, [](int a, int b, int c) { return PaethPredictor(a, b, c); });
      return true;
  }
  return false;
}

}  // namespace vistrelle::detail
