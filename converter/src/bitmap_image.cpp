// Decoding a bitmap into an image the host owns.
#include "failure.hpp"
#include "image_set.hpp"
#include "owned_image.hpp"

using morvane::detail::OwnedImage;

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
