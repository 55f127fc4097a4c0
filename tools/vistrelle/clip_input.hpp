#pragma once
// The clip a command reads, from any of the three files that carry one: a
// module file (its resource section), a package, or a raw object-graph stream.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vistrelle/image_set.hpp"
#include "vistrelle/object_graph.hpp"
#include "vistrelle/image_set_builder.hpp"

namespace vistrelle::cli {

enum class InputKind { Module, Package, Stream };

struct ClipInput {
  InputKind kind = InputKind::Package;
  std::optional<std::string> name;  // modules only: the name resource's bytes, as stored
  ObjectGraph graph;
  std::string_view configText;      // into graph
  std::vector<NamedBitmap> bitmaps;  // stored order; png into graph
};

// Reads and decodes the whole input, then requires a "config" text and a
// "bitmaps" map whose values are all bitmaps. Throws FormatError or
// std::runtime_error; the bitmaps' PNG data is not decoded here.
ClipInput ReadClipInput(const std::filesystem::path& path);

}  // namespace vistrelle::cli
