#pragma once
// The clip a command reads, from any of the files that carry one: a module
// file (its resource section), a resource section as `pack --resources`
// writes it, a package, or a raw object-graph stream.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vistrelle/image_set.hpp"
#include "vistrelle/object_graph.hpp"
#include "vistrelle/image_set_builder.hpp"
#include "vistrelle/resource_section.hpp"

namespace vistrelle::cli {

enum class InputKind { Module, Section, Package, Stream };

struct ClipInput {
  InputKind kind = InputKind::Package;
  std::optional<std::string> name;  // modules and sections: the name resource's bytes, as stored
  ObjectGraph graph;
  std::string_view configText;      // into graph
  std::vector<NamedBitmap> bitmaps;  // stored order; png into graph
};

// Reads and decodes the whole input, then requires a "config" text and a
// "bitmaps" map whose values are all bitmaps. Throws FormatError or
// std::runtime_error; the bitmaps' PNG data is not decoded here.
ClipInput ReadClipInput(const std::filesystem::path& path);

// A resource section on its own starts with its magic.
bool IsResourceSection(std::span<const std::uint8_t> bytes);

// The package resource of a section (a module's or a lone one); `name` gets
// the name resource's bytes. Throws FormatError(Layer::Resource) when either
// is missing.
std::span<const std::uint8_t> SectionPackage(const ResourceSection& section, std::optional<std::string>& name);

}  // namespace vistrelle::cli
