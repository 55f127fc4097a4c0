// The runtime's typed view of a clip: what it finds, how exactly it looks up
// keys, and which part each fault belongs to.
#include "format/image_set/clip_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/image_set/config_writer.hpp"
#include "common/error.hpp"
#include "format/object_graph/graph_value.hpp"
#include "format/image_set/image_set_builder.hpp"

namespace vistrelle {
namespace {

const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G'};  // the view reads no PNG data

// The tree's keys are views into `bitmaps` and its config into `configText`, which must outlive it.
GraphValue TwelveFrames(std::string& configText, std::vector<NamedBitmap>& bitmaps) {
  ClipConfig config{3, 4, 0, 0, 0, {}};
  // Bitmaps are handed over in number order, 1 to 12. The builder puts them in ordinal key order,
  // which the first test relies on.
  for (int i = 1; i <= 12; ++i) {
    config.frames.push_back({i, std::to_string(i) + ".png", 0, 0, 80});
    bitmaps.push_back({std::to_string(i) + ".png", kPng});
  }
  // The text goes into the caller's string before the tree is built, since the tree keeps a view
  // of it. Writing to that string later would pull the text from under the tree.
  configText = WriteConfig(config);
  return BuildImageSet(configText, bitmaps);
}

TEST(ClipView, ReadsEveryPartAndFindsBitmapsByExactKey) {
  // Declared ahead of the root so that they are destroyed after it.
  std::string text;
  std::vector<NamedBitmap> bitmaps;
  const GraphValue root = TwelveFrames(text, bitmaps);
  const ClipView view(root);
  EXPECT_NO_THROW(view.Require());
  EXPECT_EQ(view.version(), "1.0.4.0");
  EXPECT_EQ(view.configText(), text);
  ASSERT_NE(view.config(), nullptr);
  EXPECT_EQ(view.config()->frames.size(), 12u);
  ASSERT_NE(view.bitmaps(), nullptr);
  // In ordinal order the dot (0x2E) sorts before the digit 0 (0x30), so 10.png comes right after
  // 1.png and ahead of 2.png.
  EXPECT_EQ(view.bitmaps()->entries()[1].key, "10.png") << "pairs stay in stored order";
  for (const FrameEntry& f : view.config()->frames) {
    const GraphValue* bitmap = view.FindBitmap(f.image);
    ASSERT_NE(bitmap, nullptr) << f.image;
    // Pointers are compared here: the lookup has to return the node in the tree, not an equal
    // copy.
    EXPECT_EQ(bitmap, root.Find("bitmaps")->Find(f.image)) << "the same node as the stored pair's";
    EXPECT_EQ(view.FindBitmapEntry(f.image)->key, f.image);
  }
  // Near misses of real keys: a leading zero, other letter case, a trailing space, no extension,
  // no text at all, and the number after the last frame.
  for (const char* key : {"01.png", "1.PNG", "1.png ", "1", "", "13.png"})
    EXPECT_EQ(view.FindBitmap(key), nullptr) << key;
  for (const ClipPart part : {ClipPart::Root, ClipPart::Version, ClipPart::Config, ClipPart::Bitmaps})
    EXPECT_EQ(view.fault(part), nullptr);
}

TEST(ClipView, MoreBitmapsThanAClipMayHaveAreAFaultOfTheBitmaps) {
  const GraphValue png = GraphValue::Bitmap(kPng);
  std::vector<std::string> keys;
  // The loop runs up to and including the cap, which makes 65537 keys. All keys are in place
  // before the next loop takes views of them, because a growing vector moves its strings and would
  // leave earlier views dangling.
  for (std::size_t i = 0; i <= kMaxClipFrames; ++i) keys.push_back(std::to_string(i + 1) + ".png");
  std::vector<MapEntry> entries;
  for (const std::string& k : keys) entries.push_back({k, png});
  // A valid config with a single frame, so that the count of bitmaps is what the view has to
  // object to.
  const std::string config = WriteConfig(ClipConfig{1, 1, 0, 0, 0, {{1, "1.png", 0, 0, 80}}});
  const GraphValue root =
      GraphValue::Map(MapValueType::Object, {{"version", GraphValue::Text("1.0.4.0")},
                                             {"config", GraphValue::Text(config)},
                                             {"bitmaps", GraphValue::Map(MapValueType::Bitmap, std::move(entries))}});
  const ClipView view(root);
  ASSERT_NE(view.fault(ClipPart::Bitmaps), nullptr);
  EXPECT_STREQ(view.fault(ClipPart::Bitmaps)->what(),
               "image set: \"bitmaps\" holds 65537 bitmaps, more than the 65536 frames a clip may have");
  // A part with a fault is not handed out at all, not even cut down to the cap.
  EXPECT_EQ(view.bitmaps(), nullptr);
}

TEST(ClipView, EachFaultBelongsToItsPart) {
  const GraphValue png = GraphValue::Bitmap(kPng);
  // Makes a new map on each call, because several cases need one of their own as a value or as the
  // root.
  const auto bitmaps = [&] { return GraphValue::Map(MapValueType::Bitmap, {{"1.png", png}}); };
  const auto root = [](std::vector<MapEntry> entries) {
    return GraphValue::Map(MapValueType::Object, std::move(entries));
  };
  const std::string config = WriteConfig(ClipConfig{1, 1, 0, 0, 0, {{1, "1.png", 0, 0, 80}}});
  struct Case {
    const char* what;
    GraphValue root;
    // Parts are judged in the order root, version, config, bitmaps.
    ClipPart part;  // the first fault, the one Require throws
    Layer layer;
    const char* message;
  };
  const std::vector<Case> cases = [&] {
    std::vector<Case> c;
    // A map of bitmaps does not count as a root either: the root has to be a map of objects.
    c.push_back({"a root of bitmaps", bitmaps(), ClipPart::Root, Layer::ImageSet, "the root is not a map"});
    c.push_back({"a text root", GraphValue::Text("x"), ClipPart::Root, Layer::ImageSet, "the root is not a map"});
    // The config text {} is no complete frame table, so this case has two faults. Require is
    // expected to throw the one about the version, which comes first.
    c.push_back({"no version", root({{"config", GraphValue::Text("{}")}, {"bitmaps", bitmaps()}}), ClipPart::Version,
                 Layer::ImageSet, "no \"version\" entry"});
    c.push_back({"a version map",
                 root({{"version", bitmaps()}, {"config", GraphValue::Text("{}")}, {"bitmaps", bitmaps()}}),
                 ClipPart::Version, Layer::ImageSet, "\"version\" is not a text"});
    // The fault carries the config layer here, not the image-set layer, since it comes from
    // reading the frame table.
    c.push_back(
        {"a config that is no frame table",
         root({{"version", GraphValue::Text("1.0.4.0")}, {"config", GraphValue::Text("[1]")}, {"bitmaps", bitmaps()}}),
         ClipPart::Config, Layer::Config, ""});
    c.push_back({"no bitmaps", root({{"version", GraphValue::Text("1.0.4.0")}, {"config", GraphValue::Text(config)}}),
                 ClipPart::Bitmaps, Layer::ImageSet, "no \"bitmaps\" entry"});
    c.push_back({"bitmaps of objects",
                 root({{"version", GraphValue::Text("1.0.4.0")},
                       {"config", GraphValue::Text(config)},
                       {"bitmaps", GraphValue::Map(MapValueType::Object, {{"1.png", png}})}}),
                 ClipPart::Bitmaps, Layer::ImageSet, "is not a map of bitmaps"});
    return c;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ClipView view(c.root);
    const Error* fault = view.fault(c.part);
    // The pointer is null for a part without a fault, so the case stops here before it is
    // dereferenced.
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->layer(), c.layer);
    EXPECT_NE(fault->detail().find(c.message), std::string::npos) << fault->detail();
    try {
      view.Require();
      ADD_FAILURE() << "Require accepted it";
    } catch (const Error& e) {
      // The stored fault and the thrown error must have the same full text, not just the same
      // part.
      EXPECT_STREQ(e.what(), fault->what()) << "Require throws the first fault in part order";
    }
  }
  // A map that holds more than bitmaps has no index: nothing is found in it.
  const GraphValue mixed =
      root({{"version", GraphValue::Text("1.0.4.0")},
            {"config", GraphValue::Text(config)},
            {"bitmaps", GraphValue::Map(MapValueType::Bitmap, {{"1.png", png}, {"2.png", GraphValue::Text("x")}})}});
  const ClipView view(mixed);
  // One text among the bitmaps makes the whole part faulty, so even the sound pair 1.png is not
  // found. The config is judged on its own and stays without a fault.
  ASSERT_NE(view.fault(ClipPart::Bitmaps), nullptr);
  EXPECT_EQ(view.fault(ClipPart::Config), nullptr);
  EXPECT_EQ(view.bitmaps(), nullptr);
  EXPECT_EQ(view.FindBitmap("1.png"), nullptr);
}

}  // namespace
}  // namespace vistrelle
