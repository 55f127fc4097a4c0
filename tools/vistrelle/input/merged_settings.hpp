#pragma once
// The settings a clip is made with: the settings file, then the flags over it.
#include <string>

#include "input/clip_options.hpp"
#include "authoring/pack/pack_clip.hpp"

namespace vistrelle::cli {

struct MergedSettings {
  ClipSettings settings;    // the defaults, the settings file over them, the flags over that
  GivenClipSettings given;  // what the file and the flags gave (an import fills in the rest)
};

// Reads the settings file once and applies the flags; checks the delays, the
// layer, the repeat offsets and the canvas.
// Throws std::runtime_error naming the bad value or file.
MergedSettings MergeSettings(const ClipOptions& o);

// Throws std::runtime_error("bad clip name: ...") for a name no module can carry.
void CheckClipName(const std::string& name);

}  // namespace vistrelle::cli
