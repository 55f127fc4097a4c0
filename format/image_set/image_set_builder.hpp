#pragma once
// The root map a package is written from.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "format/object_graph/graph_value.hpp"

namespace vistrelle {

struct NamedBitmap {
  std::string key;  // e.g. "1.png"
  std::span<const std::uint8_t> png;
};

// The root map for `configText` and `bitmaps`, with the bitmap pairs stored in
// ascending ordinal order of their keys.
GraphValue BuildImageSet(std::string_view configText, std::span<const NamedBitmap> bitmaps);

}  // namespace vistrelle
