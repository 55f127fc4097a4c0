#include "authoring/pack/clip_stream.hpp"

#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "format/container/container_writer.hpp"
#include "format/image_set/image_set.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace vistrelle {

ConfigInStream WriteClipStream(PackedClip& out, std::span<const NamedBitmap> bitmaps) {
  ConfigInStream config;
  {
    // The tree views configText and the PNG bytes.
    const GraphValue root = BuildImageSet(out.configText, bitmaps);
    out.stream = WriteObjectGraph(root, *root.Find(kConfigKey), config.offset);
  }
  config.size = out.configText.size();
  // At many tiny frames the config text is about half the stream: a second
  // copy beside it while the encoder runs would be the largest cost per frame
  // after the stream's own.
  std::string().swap(out.configText);
  return config;
}

void CompressClip(PackedClip& out, const ConfigInStream& config) {
#if defined(__GLIBC__)
  // The frames' many small blocks, freed by now, would stay with the process
  // while the encoder's large ones come from fresh mappings: at 65,536 tiny
  // frames that is about 320 bytes a frame at the peak. Given back here.
  malloc_trim(0);
#endif
  out.package = CompressPackage(out.stream);
  const auto* text = reinterpret_cast<const char*>(out.stream.data()) + config.offset;
  out.configText.assign(text, config.size);
}

}  // namespace vistrelle
