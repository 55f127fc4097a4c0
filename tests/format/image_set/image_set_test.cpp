/*
 * Builds image sets from a config text and named bitmaps, sends one through the writer,
 * compression and decoding, and checks the relations between frame table and bitmaps. Clip holds a
 * consistent set that a case breaks in one place before BuildImageSet runs. CheckRelations then
 * returns named results, and FindCheck picks the one under test. Building accepts sets whose
 * relations are broken, so such faults show up in the checks and not as exceptions.
 */
#include "format/image_set/image_set.hpp"
#include "format/image_set/relations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "format/png/png.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png_writer.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace vistrelle {
namespace {

// All four channels of each pixel get the same byte. The width is widened before the
// multiplication so that the byte count is computed in the size type, not in 32 bits.
std::vector<std::uint8_t> Frame(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  Image image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, shade)};
  return EncodeFrame(image);
}

// A small clip whose parts a case can break one at a time before it is built.
struct Clip {
  ClipConfig config;
  std::vector<NamedBitmap> bitmaps;
  // Runs parallel to bitmaps: index i belongs to frame i + 1. A case that replaces a PNG here has
  // to assign it to the bitmaps entry too, or the tree would not get the new data.
  std::vector<std::vector<std::uint8_t>> pngs;

  explicit Clip(int frames) {
    // The canvas is 4 by 3 and the frames fill it exactly from 0, 0, so that a shift by one pixel
    // already leaves it.
    config.maxSizeW = 4;
    config.maxSizeH = 3;
    for (int i = 1; i <= frames; ++i) {
      config.frames.push_back({i, std::to_string(i) + ".png", 0, 0, 80});
      pngs.push_back(Frame(4, 3, static_cast<std::uint8_t>(i)));
    }
    for (int i = 1; i <= frames; ++i)
      bitmaps.push_back({std::to_string(i) + ".png", pngs[static_cast<std::size_t>(i - 1)]});
  }
};

// Returns a pointer into the given vector, or null when no check has that name. The vector must
// outlive the pointer, so callers keep the result of CheckRelations in a variable.
const RelationCheck* FindCheck(const std::vector<RelationCheck>& checks, const std::string& name) {
  for (const RelationCheck& c : checks)
    if (c.name == name) return &c;
  return nullptr;
}

TEST(ImageSet, BuildStoresRootKeysThenBitmapsInOrdinalOrder) {
  // Twelve frames are needed to tell ordinal order from number order: 10.png to 12.png have to
  // land between 1.png and 2.png.
  Clip clip(12);
  const std::string text = WriteConfig(clip.config);
  const GraphValue root = BuildImageSet(text, clip.bitmaps);
  ASSERT_EQ(root.entries().size(), 3u);
  EXPECT_EQ(root.entries()[0].key, "version");
  EXPECT_EQ(root.entries()[1].key, "config");
  EXPECT_EQ(root.entries()[2].key, "bitmaps");
  std::vector<std::string_view> keys;
  for (const MapEntry& e : root.Find("bitmaps")->entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"1.png", "10.png", "11.png", "12.png", "2.png", "3.png", "4.png",
                                                 "5.png", "6.png", "7.png", "8.png", "9.png"}));
  for (const RelationCheck& c : CheckRelations(root)) EXPECT_TRUE(c.holds) << c.name << ": " << c.detail;

  // The tree survives the stream: written, compressed, decoded.
  const ObjectGraph graph = DecodeImageSet(CompressPackage(WriteObjectGraph(root)));
  EXPECT_EQ(graph.root().Find("config")->text(), text);
  // Index 10 holds the PNG of frame 11.
  EXPECT_EQ(graph.root().Find("bitmaps")->Find("11.png")->bitmap().size(), clip.pngs[10].size());
}

TEST(ImageSet, BuildRefusesDuplicateKeys) {
  Clip clip(2);
  clip.bitmaps[1].key = "1.png";
  EXPECT_THROW(BuildImageSet("{}", clip.bitmaps), Error);
}

TEST(ImageSet, DecodeRefusesARootThatIsNoMapOfObjects) {
  // The stream itself is well formed; its root just has the wrong value type.
  const GraphValue bitmapsOnly = GraphValue::Map(MapValueType::Bitmap, {});
  try {
    DecodeImageSet(CompressPackage(WriteObjectGraph(bitmapsOnly)));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    // Either the writer's stream is refused as a root of the wrong kind here,
    // or by the reader; both name a layer.
    EXPECT_TRUE(e.layer() == Layer::ImageSet || e.layer() == Layer::ObjectGraph) << e.what();
  }
}

TEST(ImageSet, EachBrokenRelationIsReportedOnItsOwn) {
  struct Case {
    const char* name;
    const char* relation;
    bool required;
    std::function<void(Clip&)> breakIt;
    // Skipped when the other checks are tested for still holding.
    const char* alsoBreaks = "";  // a relation that cannot hold either
  };
  const std::vector<Case> cases = {
      {"extra frame entry", "frame-count", true,
       [](Clip& c) {
         // Four entries now stand against three bitmaps.
         c.config.frames.push_back({4, "4.png", 0, 0, 80});
       }},
      {"frame numbers skip", "frame-numbers", true, [](Clip& c) { c.config.frames[1].frame = 5; }},
      {"image name not frame number", "image-names", true, [](Clip& c) { c.config.frames[0].image = "2.png"; }},
      {"bitmap named twice", "one-to-one", true, [](Clip& c) { c.config.frames[2].image = "2.png"; }},
      {"bitmap of other size", "bitmap-size", false,
       [](Clip& c) {
         // At 0, 0 a bitmap of 3 by 2 still lies on the 4 by 3 canvas, so the position checks go
         // on holding.
         c.pngs[0] = Frame(3, 2, 1);
         c.bitmaps[0].png = c.pngs[0];
       }},
      {"frame moved", "positions", false,
       [](Clip& c) {
         // Two pixels wide at x = 2 ends at 4, exactly the canvas width. The frame is off the
         // origin but still on the canvas, which separates positions from on-canvas.
         c.pngs[1] = Frame(2, 2, 1);
         c.bitmaps[1].png = c.pngs[1];
         c.config.frames[1].x = 2;
       },
       "bitmap-size"},
      {"frame leaves the canvas", "on-canvas", true, [](Clip& c) { c.config.frames[1].x = 1; }, "positions"},
      {"frame at a negative position", "on-canvas", true, [](Clip& c) { c.config.frames[2].y = -1; }, "positions"},
      {"bitmap larger than the canvas", "on-canvas", true,
       [](Clip& c) {
         // Five pixels wide on a canvas of four, one too many even at x = 0.
         c.pngs[0] = Frame(5, 3, 1);
         c.bitmaps[0].png = c.pngs[0];
       },
       "bitmap-size"},
      {"delays differ", "delays", false, [](Clip& c) { c.config.frames[2].delay = 40; }},
      {"not PNG data", "png-data", true,
       [](Clip& c) {
         c.pngs[1] = {1, 2, 3};
         c.bitmaps[1].png = c.pngs[1];
       }},
  };
  for (const Case& tc : cases) {
    // A new clip for each case, so that no damage carries over to the next.
    Clip clip(3);
    tc.breakIt(clip);
    const std::string text = WriteConfig(clip.config);
    const std::vector<RelationCheck> checks = CheckRelations(BuildImageSet(text, clip.bitmaps));
    const RelationCheck* c = FindCheck(checks, tc.relation);
    ASSERT_NE(c, nullptr) << tc.name;
    EXPECT_FALSE(c->holds) << tc.name;
    EXPECT_EQ(c->required, tc.required) << tc.name;
    EXPECT_FALSE(c->detail.empty()) << tc.name;
    // One fault in an image name tends to break both one-to-one and image-names: when frame 1
    // names 2.png, the name is wrong and 2.png is used twice. Those two are left out of the test
    // for side effects.
    for (const RelationCheck& other : checks)
      if (other.name != tc.relation && other.name != tc.alsoBreaks && other.name != "one-to-one" &&
          other.name != "image-names") {
        EXPECT_TRUE(other.holds) << tc.name << " also broke " << other.name << ": " << other.detail;
      }
  }
}

TEST(ImageSet, RelationsOfABrokenRootSayWhy) {
  // There is no bitmaps entry, the version is another one and the config is not JSON. The checks
  // still have to appear in the result as failed, and frame-count cannot hold without both of its
  // sides.
  const GraphValue root = GraphValue::Map(MapValueType::Object, {{"version", GraphValue::Text("2.0")},
                                                                 {"config", GraphValue::Text("{not json")}});
  const std::vector<RelationCheck> checks = CheckRelations(root);
  for (const char* name : {"root-keys", "version", "config", "bitmaps", "frame-count"}) {
    const RelationCheck* c = FindCheck(checks, name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_FALSE(c->holds) << name;
  }
}

}  // namespace
}  // namespace vistrelle
