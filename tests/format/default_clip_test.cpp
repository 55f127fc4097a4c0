// The default clip as the build packs it: read back through every layer and
// compared with its committed source frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "test_support.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/image_set/image_set.hpp"
#include "format/image_set/relations.hpp"
#include "format/png/png.hpp"
#include "format/resource_section/resource_section.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace vistrelle {
namespace {

// Gives the pixels that stored frame n, counted from 1, must decode to. Without the clearing
// below, colour left under zero alpha in the source PNG would count as a difference.
Image SourceFrame(int n) {
  const std::vector<std::uint8_t> png = test::ReadFileBytes(test::ClipDir() / "frames" / (std::to_string(n) + ".png"));
  Image image = DecodeBitmap(png);
  // The stored form clears the colour of fully transparent pixels.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    if (image.rgba[i + 3] == 0) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0;
  return image;
}

using detail::LoadU32;

// The package is decoded once for the whole suite and the tests share the result read-only. Root()
// dereferences graph_, so it may be called only between suite set-up and tear-down.
class DefaultClip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { graph_ = new ObjectGraph(DecodeImageSet(test::DefaultPackage())); }
  static void TearDownTestSuite() {
    delete graph_;
    graph_ = nullptr;
  }
  static const GraphValue& Root() { return graph_->root(); }
  static ObjectGraph* graph_;
};
ObjectGraph* DefaultClip::graph_ = nullptr;

// Entries are checked by position because their stored order matters, not just their presence.
// Lookup is case-sensitive: "version" is found while "Version" gives null.
TEST_F(DefaultClip, RootKeysAndTextsInStoredOrder) {
  ASSERT_EQ(Root().entries().size(), 3u);
  EXPECT_EQ(Root().entries()[0].key, "version");
  EXPECT_EQ(Root().entries()[1].key, "config");
  EXPECT_EQ(Root().entries()[2].key, "bitmaps");
  EXPECT_EQ(Root().Find("version")->text(), "1.0.4.0");
  EXPECT_EQ(Root().Find("Version"), nullptr);

  ClipConfig expected;
  expected.maxSizeH = expected.maxSizeW = 300;
  for (int i = 1; i <= 10; ++i) expected.frames.push_back({i, std::to_string(i) + ".png", 0, 0, 80});
  const std::string_view config = Root().Find("config")->text();
  EXPECT_EQ(config, WriteConfig(expected));
  // The fixed length still fails if a writer change alters the packed text and the expected text
  // in the same way. Parsing then checks the opposite direction, from text back to the struct.
  EXPECT_EQ(config.size(), 1212u);
  EXPECT_EQ(ParseConfig(config), expected);
}

TEST_F(DefaultClip, BitmapsKeepOrdinalOrderAndDecodeToTheSourceFrames) {
  const GraphValue* bitmaps = Root().Find("bitmaps");
  ASSERT_NE(bitmaps, nullptr);
  ASSERT_TRUE(bitmaps->isMap());
  EXPECT_EQ(bitmaps->valueType(), MapValueType::Bitmap);
  std::vector<std::string_view> keys;
  for (const MapEntry& e : bitmaps->entries()) keys.push_back(e.key);
  // Keys sort by character code, not by number: '.' (0x2E) comes before '0' (0x30), so "1.png"
  // precedes "10.png", and both precede "2.png". Map position is therefore not the frame number,
  // and frames have to be looked up by key.
  EXPECT_EQ(keys, (std::vector<std::string_view>{"1.png", "10.png", "2.png", "3.png", "4.png", "5.png", "6.png",
                                                 "7.png", "8.png", "9.png"}));
  EXPECT_EQ(bitmaps->Find("01.png"), nullptr);
  EXPECT_EQ(bitmaps->Find("1.PNG"), nullptr);
  for (int n = 1; n <= 10; ++n) {
    const GraphValue* bitmap = bitmaps->Find(std::to_string(n) + ".png");
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(PngChunkSequence(bitmap->bitmap()), (std::vector<std::string_view>{"IHDR", "gAMA", "IDAT", "IEND"}));
    const Image decoded = DecodeBitmap(bitmap->bitmap());
    EXPECT_EQ(decoded.width, 300u);
    EXPECT_EQ(decoded.height, 300u);
    EXPECT_TRUE(decoded == SourceFrame(n)) << "frame " << n;
  }
  // 9 and 10 carry the same bytes in two separate arrays.
  const auto nine = bitmaps->Find("9.png")->bitmap();
  const auto ten = bitmaps->Find("10.png")->bitmap();
  EXPECT_TRUE(std::equal(nine.begin(), nine.end(), ten.begin(), ten.end()));
  EXPECT_NE(nine.data(), ten.data());
}

// Each relation reports its own name and detail without stopping the loop, so one run lists all
// that fail.
TEST_F(DefaultClip, EveryRelationHolds) {
  for (const RelationCheck& c : CheckRelations(Root())) EXPECT_TRUE(c.holds) << c.name << ": " << c.detail;
}

// The second comparison starts from the stored stream, not from the stream just written, so a
// fault in one layer does not also show up as a failure of the other.
TEST_F(DefaultClip, WritingTheTreeAgainReproducesTheStream) {
  EXPECT_EQ(WriteObjectGraph(Root()), test::DefaultStream());
  EXPECT_EQ(CompressPackage(test::DefaultStream()), test::DefaultPackage());
}

TEST_F(DefaultClip, StreamRecordsStandWhereTheSerializerPutsThem) {
  const std::vector<std::uint8_t>& s = test::DefaultStream();
  // Offset, record type and the id that follows it, up to the first image array.
  const struct {
    // The offset is that of the type byte. The id fills the four bytes after it, lowest byte
    // first, and is read as signed: -4 is stored as FC FF FF FF.
    std::size_t offset;
    std::uint8_t type;
    std::int32_t id;
  } rows[] = {
      {0x11, 4, 1},    {0x2BA, 4, 2},   {0x357, 7, 3},   {0x44C, 4, -4},   {0x561, 1, -7},  {0xA39, 1, -10},
      {0xA54, 4, 12},  {0xD19, 7, 14},  {0xE1C, 12, 16}, {0xE73, 4, -15},  {0xFA6, 1, -19}, {0x106F, 1, -43},
      {0x1088, 5, 18}, {0x10B7, 1, 21}, {0x1127, 1, 45}, {0x1135, 15, 46},
  };
  for (const auto& row : rows) {
    // The type byte and the id end at offset + 4, so this bound covers every read below. It has to
    // be an ASSERT, since going on with a short stream would index past its end.
    ASSERT_LT(row.offset + 5, s.size());
    EXPECT_EQ(s[row.offset], row.type) << std::hex << row.offset;
    EXPECT_EQ(static_cast<std::int32_t>(LoadU32(&s[row.offset + 1])), row.id) << std::hex << row.offset;
  }
  // The first image array holds frame 1's PNG, whose length follows its id.
  const std::size_t first = Root().Find("bitmaps")->Find("1.png")->bitmap().size();
  // The type byte is at 0x1135 and the id at 0x1136 to 0x1139, which puts the length at 0x113A.
  EXPECT_EQ(LoadU32(&s[0x1135 + 5]), first);
  EXPECT_EQ(s.back(), 0x0B);
}

// Every pixel that is not fully transparent must lie within x 63 to 267 and y 45 to 295, and each
// frame must touch row 295, so that all frames share one baseline.
TEST_F(DefaultClip, FramesMeetTheArtConstraints) {
  std::vector<Image> frames;
  for (int n = 1; n <= 10; ++n)
    frames.push_back(DecodeBitmap(Root().Find("bitmaps")->Find(std::to_string(n) + ".png")->bitmap()));
  for (int n = 1; n <= 10; ++n) {
    const Image& f = frames[static_cast<std::size_t>(n - 1)];
    std::size_t partial = 0;
    // Rows count downwards, so the lowest visible row is the largest y. A fully transparent frame
    // would leave this at 0 and fail the check for 295.
    std::uint32_t lowest = 0;
    for (std::uint32_t y = 0; y < f.height; ++y)
      for (std::uint32_t x = 0; x < f.width; ++x) {
        // Four bytes per pixel, row by row: in a 300-wide frame, x 63, y 45 starts at (45 * 300 +
        // 63) * 4 = 54252.
        const std::uint8_t* p = &f.rgba[(std::size_t{y} * f.width + x) * 4];
        if (p[3] == 0) {
          EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0);
          continue;
        }
        if (p[3] < 255) ++partial;
        EXPECT_TRUE(x >= 63 && x <= 267 && y >= 45 && y <= 295) << "frame " << n << " pixel " << x << "," << y;
        lowest = std::max(lowest, y);
      }
    EXPECT_GT(partial, 500u) << "frame " << n << " has too few translucent pixels";
    EXPECT_EQ(lowest, 295u) << "frame " << n;
  }
  // Compares each pair of frames once. Indices 8 and 9 are frames 9 and 10: that pair must be
  // equal, and every other pair must differ.
  for (std::size_t a = 0; a < 10; ++a)
    for (std::size_t b = a + 1; b < 10; ++b)
      EXPECT_EQ(frames[a] == frames[b], a == 8 && b == 9) << "frames " << a + 1 << " and " << b + 1;
}

TEST_F(DefaultClip, ResourceSectionHoldsPackageThenName) {
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(test::DefaultResourcesPath());
  const ResourceSection section(bytes);
  ASSERT_EQ(section.entries().size(), 2u);
  const ResourceEntry& package = section.entries()[0];
  const ResourceEntry& name = section.entries()[1];
  EXPECT_EQ(package.name, kPackageResourceName);
  EXPECT_EQ(name.name, kNameResourceName);
  EXPECT_TRUE(std::equal(package.data.begin(), package.data.end(), test::DefaultPackage().begin(),
                         test::DefaultPackage().end()));
  // Each entry takes four bytes more than its data, with no padding between entries. A 1000-byte
  // package and a 7-byte name would put the name entry at 1004 and make the area 1015 bytes long.
  EXPECT_EQ(name.areaOffset, 4 + package.data.size());
  EXPECT_EQ(std::string(name.data.begin(), name.data.end()), test::DefaultClipName());
  EXPECT_EQ(section.area().size(), 4 + package.data.size() + 4 + test::DefaultClipName().size());
}

}  // namespace
}  // namespace vistrelle
