#pragma once
// The clip a command reads, from any of the files that carry one: a module
// file (its resources), a resource section as `pack --resources` writes it,
// a package, or a raw object-graph stream.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clip_file.hpp"
#include "vistrelle/clip_view.hpp"
#include "vistrelle/module_file.hpp"
#include "vistrelle/module_resources.hpp"
#include "vistrelle/object_graph.hpp"
#include "vistrelle/resource_section.hpp"

namespace vistrelle::cli {

// Where a clip file keeps its clip: views into its bytes.
struct ClipSource {
  std::optional<ResourceSection> section;    // a lone resource section
  std::optional<ModuleResources> resources;  // a module file's resources
};

// A resource section on its own starts with its magic.
bool IsResourceSection(std::span<const std::uint8_t> bytes);

// Reads a module's resources or a lone section's rows; throws FormatError
// when they are damaged.
ClipSource LocateClip(const ClipFile& file);

// The package bytes of a module, section or package file. Throws
// FormatError(Layer::Resource) when a module lacks its package resource or a
// section either of its two resources.
std::span<const std::uint8_t> PackageOf(const ClipSource& source, std::span<const std::uint8_t> file);

// Decodes the image set; a stream is the file's bytes themselves, taken over.
ObjectGraph DecodeClip(const ClipSource& source, ClipFile&& file);

struct ClipInput {
  std::optional<std::string> name;  // modules and sections: the name resource's bytes, as stored
  ObjectGraph graph;
  // Into graph. Its config text and bitmaps are there; the frame table may not parse.
  ClipView view;
};

// Reads and decodes the whole input, then requires a "config" text and a
// "bitmaps" map of bitmaps (and, in a module or section, the name resource).
// Throws FormatError or std::runtime_error; the bitmaps' PNG data is not
// decoded here.
ClipInput ReadClipInput(const std::filesystem::path& path);

}  // namespace vistrelle::cli
