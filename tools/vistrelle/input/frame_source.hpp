#pragma once
// What `vistrelle pack` was given, recognised by its content: PNG frames (a
// folder in natural order or a list), one animated GIF, APNG or WebP, one
// sprite sheet's JSON (with the sheet image it names), an Aseprite or Piskel
// file, or a folder that `vistrelle extract` wrote, which packs back as it is.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/image_set/image_set_builder.hpp"
#include "authoring/import/animation_import.hpp"

namespace vistrelle::cli {

enum class SourceKind { PngFrames, Animation, SpriteSheet, Extracted, Artwork };

struct FrameSource {
  SourceKind kind = SourceKind::PngFrames;
  std::string description;                   // "3 PNG files", "animated GIF", ...
  ImportedClip clip;                         // Animation and SpriteSheet: everything the file gives; PngFrames: nothing
  std::vector<std::filesystem::path> files;  // PngFrames: the file of each frame, decoded while packing
  // Extracted: the parts as stored.
  std::string configText;
  std::optional<std::string> name;  // name.txt
  std::vector<std::vector<std::uint8_t>> bitmapBytes;
  std::vector<NamedBitmap> bitmaps;  // into bitmapBytes
};

struct SourceOptions {
  std::optional<std::string> tag;   // a sprite sheet's or an Aseprite file's frame tag
  std::vector<std::string> layers;  // an Aseprite or Piskel file: only these layers
  std::function<void(const std::string&)> warn;
};

// Throws std::runtime_error naming the file and the fault; a refused input
// is told what is accepted.
FrameSource ReadFrameSource(const std::vector<std::filesystem::path>& inputs, const SourceOptions& options);

}  // namespace vistrelle::cli
