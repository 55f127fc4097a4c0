#pragma once
// A clip packed back from its stored parts, as `vistrelle extract` writes
// them: the config text byte for byte and every bitmap's PNG data unchanged,
// so a package this toolkit wrote comes back byte for byte.
#include <functional>
#include <string>
#include <vector>

#include "authoring/pack/pack_clip.hpp"
#include "format/image_set/image_set_builder.hpp"

namespace vistrelle {

// Requires a config text that parses, whose every frame names one of
// `bitmaps`, and no two bitmaps of one key. Throws Error (Layer::Config
// or Layer::Clip). `framePngs` of the result stays empty. `release`, when
// given, is called once the stream holds the bitmaps' bytes and before the
// package is compressed, for the caller to free them (`bitmaps` is not used
// after it).
PackedClip PackStoredClip(std::string configText, std::span<const NamedBitmap> bitmaps,
                          const std::function<void()>& release = {});

}  // namespace vistrelle
