#pragma once
// The working files of the drawing tools artists use, read directly: Aseprite
// (.ase, .aseprite) and Piskel (.piskel). Their layers are composed as the
// editor shows them, with their own per-frame timing and tags, so nothing is
// lost to an export first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "authoring/import/animation_import.hpp"

namespace vistrelle {

enum class ArtworkKind { None, Aseprite, Piskel };

// From the bytes: an Aseprite header (128 bytes, its magic 0xA5E0 at offset
// 4), or a JSON object whose first member is Piskel's "modelVersion". Never
// throws.
ArtworkKind DetectArtwork(std::span<const std::uint8_t> bytes) noexcept;

const char* ArtworkKindName(ArtworkKind kind) noexcept;  // "Aseprite file", "Piskel file"

struct ArtworkOptions {
  // Aseprite: only the frames of this tag, in its direction (forward,
  // reverse, ping-pong, ping-pong reverse) and repeat count. Piskel files
  // have no tags: refused there.
  std::optional<std::string> tag;
  // Only these layers, by name or group path ("Group/Layer"); a group brings
  // its visible children. A named layer is composed even when hidden. Empty:
  // every visible layer.
  std::vector<std::string> layers;
};

// What inspect shows before packing: the structure, no pixel decoded.
struct ArtworkLayer {
  std::string name;
  std::string type;         // "image", "group", "tilemap", "reference"
  std::uint32_t level = 0;  // depth under groups
  bool visible = true;      // its own flag; a hidden group hides it too
  std::uint32_t opacity = 255;
  std::string blendMode = "normal";
};

struct ArtworkTag {
  std::string name;
  std::uint32_t from = 0;  // frame indices, from 0
  std::uint32_t to = 0;
  std::string direction;     // "forward", "reverse", "pingpong", "pingpong_reverse"
  std::uint32_t repeat = 0;  // 0: not given
};

struct ArtworkInfo {
  ArtworkKind kind = ArtworkKind::None;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string colorMode;                // "rgba", "grayscale", "indexed"
  std::vector<ArtworkLayer> layers;     // bottom to top
  std::vector<std::int64_t> durations;  // ms, one per frame of the file
  std::vector<bool> hidden;             // Piskel: frames left out of the animation
  std::vector<ArtworkTag> tags;
};

// The file's structure; throws Error(Layer::Clip) where it is damaged.
ArtworkInfo DescribeArtwork(std::span<const std::uint8_t> bytes);

// Every frame composed on the canvas, bottom layer first, in the normal blend
// mode with layer and cel opacity. Refuses (Error(Layer::Clip), at the
// offset of the record at fault) a damaged file, a blend mode other than
// normal, tilemap cels, an unknown tag or layer name.
ImportedClip ImportAseprite(std::span<const std::uint8_t> bytes, const ArtworkOptions& options = {},
                            const ImportLimits& limits = {});

// A Piskel file: its layers composed with their opacity, hidden frames left
// out, the frame rate as each frame's delay (1000 / fps, to the nearest
// millisecond, as a player rounds it).
ImportedClip ImportPiskel(std::span<const std::uint8_t> bytes, const ArtworkOptions& options = {},
                          const ImportLimits& limits = {});

// Dispatches on DetectArtwork; throws for None.
ImportedClip ImportArtwork(std::span<const std::uint8_t> bytes, const ArtworkOptions& options = {},
                           const ImportLimits& limits = {});

}  // namespace vistrelle
