#pragma once
// Sprite sheets with a JSON description, as Aseprite exports them (json-hash
// and json-array: frame rectangles, "duration", trimmed frames placed by
// "spriteSourceSize" on "sourceSize", "frameTags") and as TexturePacker
// writes them (JSON hash and array).
#include <optional>
#include <string>
#include <string_view>

#include "authoring/import/animation_import.hpp"

namespace vistrelle {

// Whether `json` looks like a sprite-sheet description: an object with
// "frames" (object or array) and "meta". Never throws.
bool LooksLikeSpriteSheet(std::string_view json) noexcept;

// The sheet image the description names ("meta"."image"), as written there:
// a path relative to the JSON file. Throws Error(Layer::Clip).
std::string SpriteSheetImageName(std::string_view json);

// The frames of `sheet`, in the description's order, or those of the frame
// tag `tag` in its direction (forward, reverse, pingpong, pingpong_reverse).
// Trimmed frames keep their trimmed size and are placed by spriteSourceSize
// on a canvas of the largest sourceSize. Refuses (Error(Layer::Clip))
// a rectangle that leaves the sheet, a trimmed frame that leaves its source
// size, a rotated frame, a "meta"."size" other than the sheet's, an unknown
// tag (naming the tags there are).
ImportedClip ImportSpriteSheet(std::string_view json, const Image& sheet, const std::optional<std::string>& tag,
                               const ImportLimits& limits = {});

}  // namespace vistrelle
