#pragma once
// The clip a command reads from a file that carries one: a module file (its
// resources), a resource section as `pack --resources` writes it, a package,
// or a raw object-graph stream.
//
// The file is read bounded by what its kind can hold: the first bytes tell
// the kind, and the rest is read only when the file's size is within that
// kind's limit. A clip file is read by its size, so only regular files are
// taken (a device or a pipe could give bytes without end).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/image_set/clip_view.hpp"
#include "module/common/module_file.hpp"
#include "module/common/module_resources.hpp"
#include "format/object_graph/object_graph.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle::cli {

// What a command that reads clips says about a file it cannot read.
inline constexpr std::string_view kNotAClipHint =
    "not a clip module (.so, .dll), a package, a resource section or an object-graph stream";

// What the kind is told from.
inline constexpr std::size_t kClipFileHeadBytes = 64 * 1024;

struct ClipFile {
  FileKind kind = FileKind::Unknown;
  bool section = false;  // a resource section on its own (its kind is Unknown)
  std::vector<std::uint8_t> bytes;
};

// The most bytes a file of each kind may have: a stream its cap, a package or
// a section that stream compressed (LZMA grows incompressible data by far
// less than 1/16), a module that plus its code and any debugging sections.
std::uint64_t MaxClipFileBytes(FileKind kind, bool section) noexcept;

// Throws std::runtime_error naming the path when the file is not a regular
// file, is of no clip kind, or is larger than its kind allows.
ClipFile ReadClipFile(const std::filesystem::path& path);

// At most `maxBytes` from the start of a regular file, for a look at its kind.
std::vector<std::uint8_t> ReadFileHead(const std::filesystem::path& path, std::size_t maxBytes);

// Where a clip file keeps its clip: views into its bytes.
struct ClipSource {
  std::optional<ResourceSection> section;    // a lone resource section
  std::optional<ModuleResources> resources;  // a module file's resources
};

// A resource section on its own starts with its magic.
bool IsResourceSection(std::span<const std::uint8_t> bytes);

// Reads a module's resources or a lone section's rows; throws Error
// when they are damaged.
ClipSource LocateClip(const ClipFile& file);

// The package bytes of a module, section or package file. Throws
// Error(Layer::Resource) when a module lacks its package resource or a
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
// Throws Error or std::runtime_error; the bitmaps' PNG data is not
// decoded here.
ClipInput ReadClipInput(const std::filesystem::path& path);

// A clip module taken apart to be built again as a native module: its
// package and name exactly as stored, whatever form the module is in (ours on
// Linux or Windows, or the original assembly form).
struct ModuleSource {
  std::vector<std::uint8_t> package;
  std::string name;                      // the name resource's bytes
  std::optional<std::string> company;    // the version block's CompanyName, where there is one
  std::optional<std::string> copyright;  // and its LegalCopyright
};

// Reads the module and decodes its package once, so that a damaged clip is
// refused before anything is built from it. Throws Error or
// std::runtime_error naming what is wrong.
ModuleSource ReadModuleSource(const std::filesystem::path& path);

}  // namespace vistrelle::cli
