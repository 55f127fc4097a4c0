/*
 * Rebuilds a package from parts already in stored form: text and bitmaps are cross-checked,
 * written into one stream, then compressed, the last two steps sharing one PackedClip.
 */
#include "authoring/pack/stored_clip.hpp"

#include <set>

#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "authoring/pack/clip_stream.hpp"
#include "common/quoted.hpp"

namespace vistrelle {

PackedClip PackStoredClip(std::string configText, std::span<const NamedBitmap> bitmaps,
                          const std::function<void()>& release) {
  {
    // The parsed table and the keys are for the checks only: gone before the stream is written.
    const ClipConfig config = ParseConfig(configText);
    std::set<std::string_view> keys;
    for (const NamedBitmap& b : bitmaps)
      if (!keys.insert(b.key).second) throw Error(Layer::Clip, "two bitmaps named " + Quoted(b.key));
    // Checked one way only: frames may share a bitmap, and a bitmap that no frame shows is
    // accepted.
    for (const FrameEntry& f : config.frames)
      if (!keys.contains(f.image))
        throw Error(Layer::Clip, "frame " + std::to_string(f.frame) + " shows " + Quoted(f.image) +
                                     ", which is not among the bitmaps");
  }
  PackedClip out;
  // Must precede WriteClipStream, which gets the text only through `out`.
  out.configText = std::move(configText);
  const ConfigInStream inStream = WriteClipStream(out, bitmaps);
  if (release) release();
  CompressClip(out, inStream);
  return out;
}

}  // namespace vistrelle
