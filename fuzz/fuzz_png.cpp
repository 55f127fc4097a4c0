// DecodeBitmap on arbitrary bytes, with the general decoder as a differential
// oracle: both accept with identical pixels or both refuse with Error.
// Whatever decodes must also survive EncodeFrame and decode back unchanged
// (transparent pixels zeroed). A crash, a sanitizer report, another exception
// or a disagreement is a bug.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "format/png/png.hpp"
#include "format/png/png_general.hpp"
#include "format/png/png_writer.hpp"

namespace {

// Large images are valid but make each run slow; the size checks are covered
// by the tests.
constexpr std::uint64_t kFuzzMaxPixels = 1u << 20;

std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

template <typename Decode>
std::optional<vistrelle::Image> TryDecode(Decode decode, std::span<const std::uint8_t> png) {
  try {
    return decode(png);
  } catch (const vistrelle::Error& e) {
    if (e.layer() != vistrelle::Layer::Png || !e.offset() || *e.offset() > png.size()) __builtin_trap();
    return std::nullopt;
  }
}

// Mutations rarely keep a CRC right, so each input also runs with every
// chunk's CRC recomputed: that reaches the content checks and the image data.
std::vector<std::uint8_t> WithCrcsFixed(std::span<const std::uint8_t> png) {
  std::vector<std::uint8_t> fixed(png.begin(), png.end());
  for (std::size_t at = 8; fixed.size() >= at + 12 && fixed.size() - at - 12 >= BE32(&fixed[at]);) {
    const std::uint32_t length = BE32(&fixed[at]);
    const std::uint32_t crc = libdeflate_crc32(0, &fixed[at + 4], std::size_t{length} + 4);
    for (int i = 0; i < 4; ++i)
      fixed[at + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + std::size_t{length};
  }
  return fixed;
}

void CheckAgreement(std::span<const std::uint8_t> png) {
  if (png.size() >= 24 && std::uint64_t{BE32(png.data() + 16)} * BE32(png.data() + 20) > kFuzzMaxPixels) return;

  const std::optional<vistrelle::Image> fast = TryDecode(vistrelle::DecodeBitmap, png);
  const std::optional<vistrelle::Image> general = TryDecode(vistrelle::DecodeBitmapGeneral, png);
  if (fast.has_value() != general.has_value()) __builtin_trap();
  if (!fast) return;
  if (*fast != *general) __builtin_trap();
  if (fast->rgba.size() != std::size_t{fast->width} * fast->height * 4) __builtin_trap();

  vistrelle::Image zeroed = *fast;
  for (std::size_t i = 0; i < zeroed.rgba.size(); i += 4)
    if (zeroed.rgba[i + 3] == 0) zeroed.rgba[i] = zeroed.rgba[i + 1] = zeroed.rgba[i + 2] = 0;
  if (vistrelle::DecodeBitmap(vistrelle::EncodeFrame(*fast)) != zeroed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  CheckAgreement(png);
  const std::vector<std::uint8_t> fixed = WithCrcsFixed(png);
  if (!std::equal(fixed.begin(), fixed.end(), png.begin())) CheckAgreement(fixed);
  return 0;
}
