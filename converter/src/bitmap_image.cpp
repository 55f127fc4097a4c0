// Decoding a bitmap into an image the host owns, or reading its size alone.
#include "decode_budget.hpp"
#include "failure.hpp"
#include "image_set_handle.hpp"
#include "pixel_cache.hpp"
#include "format/png/png.hpp"

using morvane::detail::OwnedImage;

extern "C" {

MORVANE_API MorvaneImage* MorvaneBitmapDecode(const MorvaneValue* bitmap) {
  return morvane::detail::Guarded<MorvaneImage*>(nullptr, [&]() -> MorvaneImage* {
    const vistrelle::GraphValue* v = morvane::detail::Expect(bitmap, vistrelle::ValueKind::Bitmap);
    if (v == nullptr) return nullptr;
    // Only the PNG header has been read here, so an image over the budget is refused before its
    // pixels are decoded.
    morvane::detail::RequireWithinBudget(morvane::detail::ImageBytes(v->bitmap()), "decoding the bitmap");
    // release() passes ownership to the caller, who must give the image back through
    // MorvaneImageFree.
    return morvane::detail::DecodeOwnedImage(v->bitmap()).release();
  });
}

MORVANE_API int MorvaneBitmapSize(const MorvaneValue* bitmap, std::uint32_t* width, std::uint32_t* height) {
  return morvane::detail::Guarded(0, [&] {
    const vistrelle::GraphValue* v = morvane::detail::Expect(bitmap, vistrelle::ValueKind::Bitmap);
    if (v == nullptr) return 0;
    if (width == nullptr || height == nullptr) {
      morvane::detail::RecordFailure(vistrelle::Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT, "no place for the size");
      return 0;
    }
    // The size goes through a local so that, if reading the header throws, neither output has been
    // written.
    const vistrelle::ImageSize size = vistrelle::ReadPngSize(v->bitmap());
    *width = size.width;
    *height = size.height;
    return 1;
  });
}

// The cast back to OwnedImage makes delete destroy the type that was handed out, not just its C
// base; null is a no-op.
MORVANE_API void MorvaneImageFree(MorvaneImage* image) { delete static_cast<OwnedImage*>(image); }

}  // extern "C"
