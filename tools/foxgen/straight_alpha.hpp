#pragma once
// cairo renders premultiplied native-endian ARGB; frames are stored as
// straight-alpha RGBA with fully transparent pixels all zero.
#include <cairo.h>

#include "format/png/png.hpp"

namespace foxgen {

// Alpha at or above this counts as opaque: such pixels differ invisibly from
// opaque ones, and the frames keep their partial alpha to 1..kOpaqueFrom-1.
inline constexpr unsigned kOpaqueFrom = 248;

vistrelle::Image ToStraightRgba(cairo_surface_t* surface);

}  // namespace foxgen
