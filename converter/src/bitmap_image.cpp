// Decoding a bitmap into an image the host owns. The image keeps the decoder's
// pixel buffer rather than copying it.
#include <utility>
#include <vector>

#include "failure.hpp"
#include "image_set.hpp"
#include "vistrelle/png.hpp"

namespace {

struct OwnedImage : MorvaneImage {
  explicit OwnedImage(vistrelle::Image decoded) noexcept : MorvaneImage{}, pixels(std::move(decoded.rgba)) {
    width = decoded.width;
    height = decoded.height;
    rgba = pixels.data();
  }
  std::vector<std::uint8_t> pixels;
};

}  // namespace

extern "C" {

MORVANE_API MorvaneImage* MorvaneBitmapDecode(const MorvaneValue* bitmap) {
  return morvane::detail::Guarded<MorvaneImage*>(nullptr, [&]() -> MorvaneImage* {
    const vistrelle::GraphValue* v = morvane::detail::FromValue(bitmap);
    if (v == nullptr || !v->isBitmap()) {
      morvane::detail::RecordFailure("image set", v == nullptr ? "no value" : "the value is no bitmap");
      return nullptr;
    }
    return new OwnedImage(vistrelle::DecodeBitmap(v->bitmap()));
  });
}

MORVANE_API void MorvaneImageFree(MorvaneImage* image) { delete static_cast<OwnedImage*>(image); }

}  // extern "C"
