#pragma once
// The frame form this toolkit stores: IHDR, gAMA, one IDAT, IEND, filter None
// on every row.
#include <cstdint>
#include <vector>

#include "format/png/png.hpp"

namespace vistrelle {

// Encodes `image` in the stored frame form, deterministically (level 9, no
// time chunk). Fully transparent pixels are written as 0,0,0,0 whatever colour
// they carried. Throws Error(Layer::Png) for an empty image, one over
// kMaxImagePixels, or a sample count other than width * height * 4.
std::vector<std::uint8_t> EncodeFrame(const Image& image);

// The same chunks for a large image (a contact sheet), deflated on up to
// `threads` threads (0: one per idle core): the rows in bands that zlib
// compresses one by one, each ended on a byte boundary and joined into the one
// zlib stream. The bands follow from the image's size alone, so the bytes are
// the same on any number of threads. Refuses what EncodeFrame refuses.
std::vector<std::uint8_t> EncodeImage(const Image& image, unsigned threads);

}  // namespace vistrelle
