#pragma once
// The stream and the package of a clip, written so that the config text is
// held once: while the package is compressed, only the stream holds it.
#include <cstddef>
#include <span>

#include "authoring/pack/pack_clip.hpp"
#include "format/image_set/image_set_builder.hpp"

namespace vistrelle {

// Where the config text's bytes lie in the stream.
struct ConfigInStream {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// out.stream from out.configText and `bitmaps`; out.configText is then let
// go, its bytes being in the stream at the place returned. Throws Error.
ConfigInStream WriteClipStream(PackedClip& out, std::span<const NamedBitmap> bitmaps);

// out.package from out.stream, then out.configText read back from the stream.
// What the process freed before is given back to the system first.
void CompressClip(PackedClip& out, const ConfigInStream& config);

}  // namespace vistrelle
