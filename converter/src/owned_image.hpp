#pragma once
// An image handed to the host: it keeps the decoder's pixel buffer rather than
// copying it, and MorvaneImageFree deletes it (internal).
#include <cstdint>
#include <utility>
#include <vector>

#include "morvane/morvane.h"
#include "vistrelle/png.hpp"

namespace morvane::detail {

struct OwnedImage : MorvaneImage {
  explicit OwnedImage(vistrelle::Image decoded) noexcept : MorvaneImage{}, pixels(std::move(decoded.rgba)) {
    width = decoded.width;
    height = decoded.height;
    rgba = pixels.data();
  }
  std::vector<std::uint8_t> pixels;
};

}  // namespace morvane::detail
