/*
 * Builds a small clip package on first use and hands out that same object afterwards. Data flows
 * one way: generated pixels become PNGs, PNGs and config text are joined into an image set, and
 * that is serialized and then compressed. Each stage's result is kept, so a test can compare any
 * layer with its input.
 */
#include "tiny_package.hpp"

#include "format/image_set/clip_config.hpp"
#include "format/container/container.hpp"
#include "format/image_set/image_set.hpp"
#include "format/object_graph/object_graph.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png_writer.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace vistrelle::test {
namespace {

// With seed 1, pixel 1 gets v = 37 + 11 = 48 and is stored as 48,1,207,65. Pixels 0, 5 and 10 are
// cleared.
Image Frame(std::uint8_t seed) {
  Image image{4, 3, {}};
  for (std::uint32_t i = 0; i < image.width * image.height; ++i) {
    const auto v = static_cast<std::uint8_t>(seed * 37 + i * 11);
    const bool clear = i % 5 == 0;  // some fully transparent pixels, stored as 0,0,0,0
    image.rgba.insert(image.rgba.end(), {clear ? std::uint8_t{0} : v, clear ? std::uint8_t{0} : seed,
                                         clear ? std::uint8_t{0} : static_cast<std::uint8_t>(255 - v),
                                         clear ? std::uint8_t{0} : static_cast<std::uint8_t>(64 + i)});
  }
  return image;
}

TinyPackage Build() {
  TinyPackage t;
  ClipConfig config{3, 4, 0, 0, 0, {}};
  std::vector<NamedBitmap> named;
  for (std::uint8_t i = 1; i <= 3; ++i) {
    t.frames.push_back(Frame(i));
    t.pngs.push_back(EncodeFrame(t.frames.back()));
    config.frames.push_back({i, std::to_string(i) + ".png", 0, 0, 80});
  }
  // Both vectors were filled in the same loop, so index i pairs each PNG with its own config name.
  for (std::size_t i = 0; i < t.pngs.size(); ++i) named.push_back({config.frames[i].image, t.pngs[i]});
  t.config = WriteConfig(config);
  t.stream = WriteObjectGraph(BuildImageSet(t.config, named));
  t.package = CompressPackage(t.stream);
  return t;
}

}  // namespace

const TinyPackage& Tiny() {
  static const TinyPackage package = Build();
  return package;
}

}  // namespace vistrelle::test
