#pragma once
// The image set: the root map "version", "config", "bitmaps" that a package
// carries, how it is decoded from a package, and the
// relations between its frame table and its bitmaps.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vistrelle/container.hpp"
#include "vistrelle/identity.hpp"
#include "vistrelle/object_graph.hpp"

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

struct RelationCheck {
  std::string name;    // short identifier, e.g. "frame-count"
  std::string title;   // one line a person reads
  bool holds = false;
  // A required relation is a rule of the content; the others describe the
  // default clip's shape (every frame at 0,0, one delay) and only inform.
  bool required = true;
  std::string detail;  // what broke, when it does not hold

  // A verdict from what broke: an empty `failure` means the relation holds.
  static RelationCheck Verdict(std::string name, std::string title, bool required, std::string failure) {
    RelationCheck c;
    c.name = std::move(name);
    c.title = std::move(title);
    c.required = required;
    c.holds = failure.empty();
    c.detail = std::move(failure);
    return c;
  }
};

// Every relation between the root keys, the frame table and the bitmaps, each
// checked on its own. Decodes each bitmap's header, not its pixels.
std::vector<RelationCheck> CheckRelations(const GraphValue& root);

}  // namespace vistrelle
