#pragma once
// The inputs of `pack` and `build` read and packed with their settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/clip_options.hpp"
#include "input/merged_settings.hpp"
#include "authoring/pack/pack_clip.hpp"

namespace vistrelle::cli {

struct PackedInputs {
  PackedClip packed;
  ClipSettings settings;  // as packed: an import's delays, positions and canvas filled in
  std::size_t frames = 0;
  std::string canvas;       // "W x H"
  std::string description;  // what the inputs were, for the summary line
};

// Reads the inputs (a progress line on a terminal for long clips) and packs
// them with `merged` (MergeSettings of `o`); a frame's fault names its file.
// `command` names the command in warnings.
PackedInputs PackClipInputs(const ClipOptions& o, MergedSettings merged, const char* command);

}  // namespace vistrelle::cli
