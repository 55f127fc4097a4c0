#pragma once
// The image set: the root map "version", "config", "bitmaps" that a package
// carries, and how it is decoded from a package (relations.hpp checks it).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/container/container.hpp"
#include "vistrelle/identity.hpp"
#include "format/object_graph/object_graph.hpp"

namespace vistrelle {

inline constexpr std::string_view kVersionKey = "version";
inline constexpr std::string_view kConfigKey = "config";
inline constexpr std::string_view kBitmapsKey = "bitmaps";

struct DecodeOptions {
  DecompressOptions container;
  ReadGraphOptions graph;
};

// The converter's whole decode: unwrap the container, read the stream, and
// require a root map of value type Object. Bitmaps stay PNG data.
ObjectGraph DecodeImageSet(std::span<const std::uint8_t> package, const DecodeOptions& options = {});

}  // namespace vistrelle
