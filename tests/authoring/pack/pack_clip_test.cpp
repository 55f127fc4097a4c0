// Authoring: the settings file, the clip-name rule and PackClip's output read
// back through the package layers.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "authoring/pack/pack_clip.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/image_set/clip_view.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container.hpp"
#include "common/error.hpp"
#include "authoring/pack/frame_feed.hpp"
#include "authoring/pack/stored_clip.hpp"
#include "format/image_set/image_set.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/image_set/relations.hpp"
#include "format/object_graph/object_graph_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png.hpp"

namespace vistrelle {
namespace {

// A small frame whose pixels depend on `seed`; every third pixel is fully
// transparent but carries colour, which the stored form must drop.
Image TestFrame(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // The colour formulas wrap modulo 256 on purpose of the narrowing casts: at p = 201 the blue
  // value 200 - p comes out as 255. Width and height only set the pixel count, so equal seeds give
  // equal pixel runs.
  for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
    std::uint8_t* px = &image.rgba[p * 4];
    px[0] = static_cast<std::uint8_t>(seed + p * 7);
    px[1] = static_cast<std::uint8_t>(seed * 3 + p);
    px[2] = static_cast<std::uint8_t>(200 - p);
    // Alpha is either exactly 0 or within 40 to 255, so a pixel meant to be visible never becomes
    // transparent by accident. For p = 17 the product 221 leaves 5 modulo 216, giving 45.
    px[3] = p % 3 == 0 ? 0 : static_cast<std::uint8_t>(40 + (p * 13) % 216);
  }
  return image;
}

// The expected result of a decode: colour under alpha 0 is cleared and other pixels stay as they
// are. The image is taken by value, so the caller's frame remains usable as packer input.
Image TransparentZeroed(Image image) {
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    if (image.rgba[i + 3] == 0) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0;
  return image;
}

// Seeds advance by 17 and wrap at 256, so frame 16 has seed 272 - 256 = 16. As 17 is odd, the
// first 256 seeds are all different, which lets a swapped frame show up in a pixel comparison.
// CountingFeed uses the same seeds, so both sources yield the same frames.
std::vector<Image> Frames(std::size_t n, std::uint32_t w = 6, std::uint32_t h = 4) {
  std::vector<Image> frames;
  for (std::size_t i = 0; i < n; ++i) frames.push_back(TestFrame(w, h, static_cast<std::uint8_t>(i * 17)));
  return frames;
}

// Settings with a name and otherwise the defaults, for tests that change one thing at a time. The
// name is filled in because ValidateClipName refuses an empty one.
ClipSettings Named(const std::string& name = "walk") {
  ClipSettings s;
  s.name = name;
  return s;
}

TEST(ClipSettings, ReadsEveryKey) {
  const ClipSettings s = ParseClipSettings(R"({
    "Name": "小狐狸跳舞", "Delay": [10, 20, 30], "Layer": -2,
    "Repeat_Offset_X": 5, "Repeat_Offset_Y": -7,
    "Positions": [[0, 0], [1, 2], [-3, 4]], "Canvas": [320, 240],
    "Company": "Acme", "Copyright": "(c) Acme"})");
  EXPECT_EQ(s.name, "小狐狸跳舞");
  EXPECT_EQ(s.delays, (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(s.layer, -2);
  EXPECT_EQ(s.repeatOffsetX, 5);
  EXPECT_EQ(s.repeatOffsetY, -7);
  ASSERT_EQ(s.positions.size(), 3u);
  EXPECT_EQ(s.positions[2].x, -3);
  EXPECT_EQ(s.positions[2].y, 4);
  EXPECT_EQ(s.canvasWidth, 320u);
  EXPECT_EQ(s.canvasHeight, 240u);
}

TEST(ClipSettings, DefaultClipFileAndDefaults) {
  const auto bytes = test::ReadFileBytes(test::ClipDir() / "clip.json");
  // The text is a view with an explicit length over the file's bytes, which carry no terminating
  // zero. The vector must stay alive until the parser returns.
  const ClipSettings s = ParseClipSettings({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  EXPECT_EQ(s.name, test::DefaultClipName());
  EXPECT_EQ(s.delays, std::vector<std::int64_t>{80});
  EXPECT_TRUE(s.positions.empty());
  EXPECT_FALSE(s.canvasWidth);

  // A name is not demanded at this stage: an empty object parses, leaves the name empty and gets
  // the single default delay of 80.
  const ClipSettings empty = ParseClipSettings("{}");
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.delays, std::vector<std::int64_t>{80});
}

TEST(ClipSettings, RefusesBadSettings) {
  struct Case {
    const char* json;
    const char* expect;  // part of the message
  };
  // Keys are case sensitive, so "delay" is unknown. 2147483648 is one above the largest 32-bit
  // signed value, and -5e88888 is beyond even a double. An element fault names its zero-based
  // index, as in "Delay"[1]. The parser refuses a delay of 0 or less here, although PackClip
  // accepts one when the settings are built in code.
  const Case cases[] = {
      {"{\"Delay\": 80,", "not valid JSON"},
      {"[1, 2]", "not a JSON object"},
      {"{\"delay\": 80}", "unknown setting \"delay\""},
      {"{\"Delay\": 0}", "out of range"},
      {"{\"Delay\": -5}", "out of range"},
      {"{\"Delay\": 2147483648}", "out of range"},
      {"{\"Delay\": 1.5}", "not an integer"},
      {"{\"Delay\": \"80\"}", "not an integer"},
      {"{\"Delay\": []}", "empty array"},
      {"{\"Delay\": [80, true]}", "\"Delay\"[1]"},
      {"{\"Layer\": 99999999999}", "out of range"},
      {"{\"Layer\": -5e88888}", "out of range"},
      {"{\"Positions\": [[1, 2, 3]]}", "[x, y] pair"},
      {"{\"Positions\": {\"x\": 1}}", "not an array"},
      {"{\"Canvas\": [0, 10]}", "out of range"},
      {"{\"Canvas\": [100000, 100000]}", "too large"},
      {"{\"Canvas\": 300}", "[width, height]"},
      {"{\"Name\": 5}", "not a string"},
      {"{\"Name\": \"a/b\"}", "path separator"},
      {"{\"Company\": null}", "not a string"},
  };
  for (const Case& c : cases) {
    try {
      ParseClipSettings(c.json);
      // ADD_FAILURE records the fault without leaving the test, so the remaining cases still run.
      // It throws no Error, and so does not end up in the handler below.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::Clip) << c.json;
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.json << " -> " << e.what();
    }
  }
}

TEST(ClipName, RefusesWhatCannotBeAModuleFileName) {
  // The string with the embedded zero needs its length of 5, because a plain literal would end at
  // the zero and test only "nul". The byte strings cover a C1 control in UTF-8, invalid lead
  // bytes, an overlong slash and an encoded surrogate. Device names are refused in either case,
  // with extensions, and with the superscript digits of U+00B9 and U+00B3.
  const std::string refused[] = {
      "",         "a/b",        "a\\b",         "/",
      ".",        "..",         "tab\there",    std::string("nul\0x", 5),
      "del\x7F",  "c1\xC2\x85", "a<b",          "a>b",
      "a:b",      "a\"b",       "a|b",          "a?b",
      "a*b",      "trailing.",  "trailing ",    "CON",
      "con",      "Prn",        "aux.txt",      "NUL.tar.gz",
      "CON .x",   "com1",       "COM9.dll",     "lpt5",
      "COM0",     "lpt0.txt",   "COM\u00B9",    "LPT\u00B3",
      "\xFF\xFE", "\xC0\xAF",   "\xED\xA0\x80", std::string(252, 'a'),
  };
  for (const std::string& name : refused) {
    EXPECT_THROW(ValidateClipName(name), Error) << "accepted \"" << name << "\"";
  }
  // Near misses of the refused names: "com10" has two digits, "lpt" has none, and "CONSOLE" and
  // "con-man" merely begin like a device. The length limit counts bytes, with 251 the longest
  // taken and 252 refused above.
  const std::string accepted[] = {
      "小狐狸跳舞", "walk",    "Walk Cycle 2", "a.b",     ".hidden", "com10", "COM\u00B4",
      "lpt",        "CONSOLE", "null",         "con-man", "émile",   "😀",     std::string(251, 'a'),
  };
  for (const std::string& name : accepted) {
    EXPECT_NO_THROW(ValidateClipName(name)) << "refused \"" << name << "\"";
  }
}

TEST(PackClip, DecodesBackToTheSamePixelsWithTransparentPixelsZeroed) {
  const std::vector<Image> frames = Frames(3);
  ClipSettings settings = Named();
  settings.delays = {10, 20, 30};
  // The second frame touches both far edges of the canvas: 6 wide at x = 4 ends at 10, and 4 high
  // at y = 5 ends at 9. A bounds check that is strict by one would refuse it.
  settings.positions = {{0, 0}, {4, 5}, {1, 2}};
  settings.canvasWidth = 10;
  settings.canvasHeight = 9;
  settings.layer = 3;
  settings.repeatOffsetX = -4;
  settings.repeatOffsetY = 9;
  const PackedClip packed = PackClip(settings, frames, 1);

  // The result carries the stream both plain and compressed; decompressing the package has to give
  // the plain one, byte for byte.
  EXPECT_EQ(DecompressPackage(packed.package), packed.stream);
  const ObjectGraph graph = DecodeImageSet(packed.package);
  const GraphValue& root = graph.root();
  ASSERT_NE(root.Find(kConfigKey), nullptr);
  EXPECT_EQ(root.Find(kConfigKey)->text(), packed.configText);
  EXPECT_EQ(root.Find(kVersionKey)->text(), kVersionText);
  // A relation that does not hold counts as a failure just when it is marked required; optional
  // ones may be false in a valid package.
  for (const RelationCheck& c : CheckRelations(root)) EXPECT_TRUE(c.holds || !c.required) << c.name << ": " << c.detail;

  const ClipConfig config = ParseConfig(packed.configText);
  EXPECT_EQ(config.maxSizeW, 10);
  EXPECT_EQ(config.maxSizeH, 9);
  EXPECT_EQ(config.layer, 3);
  EXPECT_EQ(config.repeatOffsetX, -4);
  EXPECT_EQ(config.repeatOffsetY, 9);
  ASSERT_EQ(config.frames.size(), 3u);
  // An entry reads as number, bitmap key, x, y and delay. Numbers and keys start at 1, so index 1
  // in the settings becomes frame 2 with "2.png", position 4,5 and delay 20.
  EXPECT_EQ(config.frames[1], (FrameEntry{2, "2.png", 4, 5, 20}));
  EXPECT_EQ(config.frames[2], (FrameEntry{3, "3.png", 1, 2, 30}));

  const GraphValue* bitmaps = root.Find(kBitmapsKey);
  ASSERT_NE(bitmaps, nullptr);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const GraphValue* png = bitmaps->Find(std::to_string(i + 1) + ".png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(DecodeBitmap(png->bitmap()), TransparentZeroed(frames[i])) << "frame " << i + 1;
    // Packing from a vector also returns each frame's PNG bytes, in frame order. They must be the
    // very bytes stored under that frame's key, not merely decode to the same picture.
    EXPECT_EQ(std::vector<std::uint8_t>(png->bitmap().begin(), png->bitmap().end()), packed.framePngs[i]);
    EXPECT_EQ(PngChunkSequence(png->bitmap()), (std::vector<std::string_view>{"IHDR", "gAMA", "IDAT", "IEND"}));
  }
}

TEST(PackClip, TwelveFramesKeepFrameOrderWhileKeysAreStoredOrdinally) {
  const std::vector<Image> frames = Frames(12);
  const PackedClip packed = PackClip(Named(), frames);
  const ObjectGraph graph = DecodeImageSet(packed.package);

  std::vector<std::string_view> stored;
  for (const MapEntry& e : graph.root().Find(kBitmapsKey)->entries()) stored.push_back(e.key);
  // Keys compare character by character: '.' sorts before '0', so "1.png" precedes "10.png", and
  // "12.png" precedes "2.png". Playback order therefore has to come from the frame table rather
  // than from the map.
  EXPECT_EQ(stored, (std::vector<std::string_view>{"1.png", "10.png", "11.png", "12.png", "2.png", "3.png", "4.png",
                                                   "5.png", "6.png", "7.png", "8.png", "9.png"}));
  const ClipConfig config = ParseConfig(packed.configText);
  ASSERT_EQ(config.frames.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(config.frames[i].frame, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(config.frames[i].image, std::to_string(i + 1) + ".png");
    // One delay in the settings serves for all frames, here the default of 80.
    EXPECT_EQ(config.frames[i].delay, 80);
    // The key leads to the frame given in that position, not to the stored position's.
    const GraphValue* png = graph.root().Find(kBitmapsKey)->Find(config.frames[i].image);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(DecodeBitmap(png->bitmap()), TransparentZeroed(frames[i])) << config.frames[i].image;
  }
}

TEST(PackClip, SameBytesWhateverTheThreadCount) {
  const std::vector<Image> frames = Frames(9, 30, 20);
  // The one-thread result is the reference. Frames may finish in a different order with more
  // threads, and that order must not reach the output bytes; a count of 0 is accepted too.
  const PackedClip one = PackClip(Named(), frames, 1);
  EXPECT_EQ(PackClip(Named(), frames, 4).package, one.package);
  EXPECT_EQ(PackClip(Named(), frames, 0).package, one.package);
}

TEST(PackClip, CanvasAcceptsSmallerFramesOfDifferentSizes) {
  // Without a canvas these two sizes would be refused, as the sizes differ. With one, each frame
  // only has to fit: the second is 8 high and fills the canvas height exactly.
  std::vector<Image> frames = {TestFrame(6, 4, 1), TestFrame(3, 8, 2)};
  ClipSettings settings = Named();
  settings.canvasWidth = 10;
  settings.canvasHeight = 8;
  const PackedClip packed = PackClip(settings, frames);
  const ClipConfig config = ParseConfig(packed.configText);
  EXPECT_EQ(config.maxSizeW, 10);
  EXPECT_EQ(config.maxSizeH, 8);
  EXPECT_EQ(DecodeBitmap(packed.framePngs[1]), TransparentZeroed(frames[1]));
}

TEST(PackClip, RefusesBadFrameSets) {
  struct Case {
    const char* name;
    std::vector<Image> frames;
    ClipSettings settings;
    std::optional<std::int64_t> record;  // the frame the message names
    const char* expect;
  };
  // The canvas is exactly as large as a 6 x 4 frame, so the only position that fits is 0,0. A
  // shift to x = 1 puts the right edge at 7, past 6.
  ClipSettings canvas = Named();
  canvas.canvasWidth = 6;
  canvas.canvasHeight = 4;
  ClipSettings threeDelays = Named();
  threeDelays.delays = {1, 2, 3};
  ClipSettings onePosition = Named();
  onePosition.positions = {{1, 1}};
  ClipSettings negative = canvas;
  negative.positions = {{0, 0}, {-1, 0}};
  ClipSettings pastTheEdge = canvas;
  pastTheEdge.positions = {{0, 0}, {1, 0}};
  Image broken = TestFrame(2, 2, 0);
  // A 2 x 2 frame needs 16 bytes and this one is left with 15, so the stated size and the data
  // disagree.
  broken.rgba.pop_back();
  const Case cases[] = {
      {"no frames", {}, Named(), std::nullopt, "no frames"},
      {"sizes differ", {TestFrame(6, 4, 0), TestFrame(6, 4, 1), TestFrame(5, 4, 2)}, Named(), 2, "need a canvas"},
      {"larger than canvas", {TestFrame(6, 4, 0), TestFrame(7, 4, 1)}, canvas, 1, "does not fit the canvas"},
      {"empty frame", {Image{}}, Named(), 0, "empty"},
      {"short pixel data", {broken}, Named(), 0, "does not match"},
      {"delay count", Frames(2), threeDelays, std::nullopt, "3 delays for 2 frames"},
      {"position count", Frames(2), onePosition, std::nullopt, "1 positions for 2 frames"},
      {"negative position", Frames(2), negative, 1, "(6 x 4 at -1,0) leaves the canvas of 6 x 4"},
      {"past the canvas edge", Frames(2), pastTheEdge, 1, "(6 x 4 at 1,0) leaves the canvas of 6 x 4"},
  };
  for (const Case& c : cases) {
    try {
      PackClip(c.settings, c.frames);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::Clip) << c.name;
      // The record is the zero-based index of the frame at fault, and it stays empty when the
      // fault belongs to the whole set, such as a wrong number of delays.
      EXPECT_EQ(e.record(), c.record) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// The readers' side of a package: decoded, every required relation holding,
// and the clip view without a fault.
void ExpectReadersAccept(const std::vector<std::uint8_t>& package, const std::string& name) {
  const ObjectGraph graph = DecodeImageSet(package);
  for (const RelationCheck& c : CheckRelations(graph.root()))
    EXPECT_TRUE(c.holds || !c.required) << name << ": " << c.name << ": " << c.detail;
  // Require turns a fault found by the view into an exception, so merely building the view would
  // not be enough of a check.
  EXPECT_NO_THROW(ClipView(graph.root()).Require()) << name;
}

// Each number of the settings at and across the frame table's range: PackClip
// takes what ParseConfig takes (delays of 0 and below among them) and refuses
// the rest, naming the frame of a per-frame delay.
TEST(PackClip, NumbersAreTakenExactlyWhereTheReadersTakeThem) {
  // These are constexpr because the cases below are plain function pointers: their lambdas can
  // capture nothing, yet may still use the values of compile-time constants.
  constexpr std::int64_t kMin = kConfigIntegerMin;
  constexpr std::int64_t kMax = kConfigIntegerMax;
  struct Case {
    const char* name;
    void (*set)(ClipSettings&);
    bool packs;
    std::optional<std::int64_t> record;
    const char* expect;  // in the refusal
  };
  const Case cases[] = {
      {"delay 0", [](ClipSettings& s) { s.delays = {0}; }, true, std::nullopt, ""},
      {"delay -5", [](ClipSettings& s) { s.delays = {-5}; }, true, std::nullopt, ""},
      {"delay at the minimum", [](ClipSettings& s) { s.delays = {kMin}; }, true, std::nullopt, ""},
      {"delay at the maximum", [](ClipSettings& s) { s.delays = {kMax}; }, true, std::nullopt, ""},
      {"delay over", [](ClipSettings& s) { s.delays = {kMax + 1}; }, false, std::nullopt, "the delay is 2147483648"},
      {"delay under", [](ClipSettings& s) { s.delays = {kMin - 1}; }, false, std::nullopt, "the delay is -2147483649"},
      {"delay 2^40", [](ClipSettings& s) { s.delays = {std::int64_t{1} << 40}; }, false, std::nullopt, "beyond"},
      {"frame 2's delay over",
       [](ClipSettings& s) {
         s.delays = {80, kMax + 1};
       },
       false, 1, "frame 2: the delay"},
      {"frame 1's delay under",
       [](ClipSettings& s) {
         s.delays = {kMin - 1, 80};
       },
       false, 0, "frame 1: the delay"},
      {"layer at the minimum", [](ClipSettings& s) { s.layer = kMin; }, true, std::nullopt, ""},
      {"layer under", [](ClipSettings& s) { s.layer = kMin - 1; }, false, std::nullopt, "the layer is"},
      {"layer over", [](ClipSettings& s) { s.layer = kMax + 1; }, false, std::nullopt, "the layer is"},
      {"repeat x at the maximum", [](ClipSettings& s) { s.repeatOffsetX = kMax; }, true, std::nullopt, ""},
      {"repeat x over", [](ClipSettings& s) { s.repeatOffsetX = kMax + 1; }, false, std::nullopt, "repeat offset x"},
      {"repeat y at the minimum", [](ClipSettings& s) { s.repeatOffsetY = kMin; }, true, std::nullopt, ""},
      {"repeat y under", [](ClipSettings& s) { s.repeatOffsetY = kMin - 1; }, false, std::nullopt, "repeat offset y"},
      {"canvas at the maximum",
       [](ClipSettings& s) {
         s.canvasWidth = static_cast<std::uint32_t>(kMax);
         s.canvasHeight = 4;
       },
       true, std::nullopt, ""},
      {"canvas over",
       [](ClipSettings& s) {
         s.canvasWidth = 6;
         // 2147483648 still fits an unsigned 32-bit field, so the value arrives unwrapped and the
         // range check is what refuses it.
         s.canvasHeight = static_cast<std::uint32_t>(kMax + 1);
       },
       false, std::nullopt, "the canvas height is 2147483648"},
  };
  const std::vector<Image> frames = Frames(2);
  for (const Case& c : cases) {
    ClipSettings settings = Named();
    c.set(settings);
    // The frame table PackClip would write for these settings, read directly.
    ClipConfig table;
    // The fallbacks 6 and 4 are the size of the frames made above, which becomes the canvas when
    // the settings give none. They must change together with the arguments of Frames.
    table.maxSizeW = settings.canvasWidth.value_or(6);
    table.maxSizeH = settings.canvasHeight.value_or(4);
    table.layer = settings.layer;
    table.repeatOffsetX = settings.repeatOffsetX;
    table.repeatOffsetY = settings.repeatOffsetY;
    for (std::int64_t i = 0; i < 2; ++i)
      table.frames.push_back({i + 1, std::to_string(i + 1) + ".png", 0, 0,
                              settings.delays[settings.delays.size() == 1 ? 0 : static_cast<std::size_t>(i)]});
    bool readable = true;
    // An Error from writing the table or from parsing it counts as unreadable. This result is
    // compared with the case first, so the expected values are tied to the reader before PackClip
    // is tried.
    try {
      (void)ParseConfig(WriteConfig(table));
    } catch (const Error&) {
      readable = false;
    }
    EXPECT_EQ(readable, c.packs) << c.name << ": the reader and this table disagree";
    try {
      const PackedClip packed = PackClip(settings, frames, 1);
      EXPECT_TRUE(c.packs) << c.name << ": packed";
      ExpectReadersAccept(packed.package, c.name);
    } catch (const Error& e) {
      // An Error from the readers' check above lands here as well, so a package that was written
      // but cannot be decoded also fails a case that should pack.
      EXPECT_FALSE(c.packs) << c.name << ": " << e.what();
      EXPECT_EQ(e.layer(), Layer::Clip) << c.name;
      // The message counts frames from 1 and the record from 0: a bad second delay says "frame 2"
      // and gives record 1. A single shared delay belongs to no frame, so its record stays empty.
      EXPECT_EQ(e.record(), c.record) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.name << ": " << e.what();
    }
  }
}


// Makes frame i on demand and watches how the packer uses it: how many frames
// it took, and how many were being made at once.
class CountingFeed final : public FrameFeed {
 public:
  CountingFeed(std::size_t count, std::uint32_t w, std::uint32_t h, std::optional<std::size_t> failAt = std::nullopt)
      : count_(count), width_(w), height_(h), failAt_(failAt) {}
  std::optional<std::size_t> count() const override { return count_; }
  std::optional<PendingFrame> Next() override {
    if (taken == count_) return std::nullopt;
    // The frame counts as taken before the failure check, so the failing one is included in the
    // total. With failAt 3, three frames are handed out, the fourth call throws, and the message
    // names file 4.
    const std::size_t i = taken++;
    if (failAt_ && i == *failAt_) throw std::runtime_error("frame file " + std::to_string(i + 1) + " is unreadable");
    // The pending frame keeps a pointer to the feed, so the feed must outlive the work made from
    // it. The pixels are made when the work is called, possibly on several threads at once, which
    // is why the two counters it touches are atomic.
    return PendingFrame([this, i](Image& scratch) -> const Image& {
      const int now = ++running;
      // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once
      // the stored value is at least now. If this thread has 3 and another has just stored 4, the
      // reload gives 4 and nothing is written.
      for (int seen = widest.load(); now > seen && !widest.compare_exchange_weak(seen, now);) {
      }
      scratch = TestFrame(width_, height_, static_cast<std::uint8_t>(i * 17));
      // The count covers the making of the pixels alone; encoding after the return is not part of
      // widest.
      --running;
      return scratch;
    });
  }
  std::size_t taken = 0;  // under the packer's lock
  std::atomic<int> running{0};
  std::atomic<int> widest{0};

 private:
  std::size_t count_;
  std::uint32_t width_, height_;
  std::optional<std::size_t> failAt_;
};

TEST(PackClipStreaming, TakesFramesOnDemandAndPacksTheSameBytes) {
  const std::vector<Image> held = Frames(24, 9, 7);
  const PackedClip reference = PackClip(Named(), held, 1);
  for (const unsigned threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    // A new feed for each thread count, since a feed can be read through only once and its
    // counters would carry over.
    CountingFeed feed(24, 9, 7);
    const PackedClip packed = PackClip(Named(), feed, threads);
    EXPECT_EQ(packed.package, reference.package);
    EXPECT_EQ(packed.stream, reference.stream);
    EXPECT_TRUE(packed.framePngs.empty()) << "the stream holds the frames' bytes";
    EXPECT_EQ(packed.frameSizes.size(), 24u);
    EXPECT_EQ(packed.canvasWidth, 9u);
    // No more frames may be in the making than there are threads. For 0 the number is the packer's
    // choice, so only a loose ceiling is checked.
    EXPECT_LE(feed.widest.load(), threads == 0 ? 256 : static_cast<int>(threads));
  }
}

TEST(PackClipStreaming, OwnedFramesAreLetGoAsTheyArePacked) {
  const std::vector<Image> held = Frames(24, 9, 7);
  const PackedClip reference = PackClip(Named(), held, 1);
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    TakenFrames feed(held);
    ASSERT_EQ(feed.count(), 24u);
    // Each frame taken is the feed's no more: the pending work holds it alone.
    std::optional<PendingFrame> first = feed.Next();
    ASSERT_TRUE(first);
    Image scratch;
    EXPECT_EQ((*first)(scratch).rgba, held[0].rgba);
    // The first feed has already given up a frame and would pack only 23, so the packing run gets
    // a full feed of its own. The const held frames stay behind as the reference.
    TakenFrames rest(held);
    const PackedClip packed = PackClip(Named(), rest, threads);
    EXPECT_EQ(packed.package, reference.package);
    EXPECT_EQ(packed.configText, reference.configText);
    EXPECT_FALSE(rest.Next()) << "nothing more after the last frame";
  }
}

TEST(PackStoredClip, PacksTheStoredPartsBackAndLetsTheCallerFreeThemEarly) {
  const PackedClip original = PackClip(Named(), Frames(5, 4, 3), 1);
  const ObjectGraph graph = DecodeImageSet(original.package);
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<NamedBitmap> bitmaps;
  // The stored bytes are copied out of the graph, so that the callback can free them while the
  // graph and the original package are still alive for the comparisons.
  for (const MapEntry& e : graph.root().Find(kBitmapsKey)->entries())
    bytes.emplace_back(e.value.bitmap().begin(), e.value.bitmap().end());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bitmaps.push_back({std::string(graph.root().Find(kBitmapsKey)->entries()[i].key), bytes[i]});
  int released = 0;
  // The parts are gone once released: anything read from them after would be a use after free.
  const PackedClip back = PackStoredClip(original.configText, bitmaps, [&] {
    ++released;
    // Swapping with an empty temporary releases the outer array along with every buffer in it;
    // clear() would keep the outer array's capacity.
    std::vector<std::vector<std::uint8_t>>().swap(bytes);
  });
  // The callback has to run exactly once: not at all would leave the caller holding the memory,
  // and twice would break callers that hand over ownership.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(back.package, original.package);
  EXPECT_EQ(back.stream, original.stream);
  EXPECT_EQ(back.configText, original.configText);
}

TEST(PackClipStreaming, LargeFramesAreMadeFewAtATime) {
  // 1536 x 1536 frames (9 MiB each): a few in flight at once, however many threads.
  CountingFeed feed(6, 1536, 1536);
  const PackedClip packed = PackClip(Named(), feed, 16);
  EXPECT_EQ(packed.frameSizes.size(), 6u);
  // The limit of 4 lies well below the 16 threads asked for, so it is the size of the frames that
  // holds the number down. Six frames are enough to exceed it if nothing did.
  EXPECT_LE(feed.widest.load(), 4);
  const ObjectGraph graph = DecodeImageSet(packed.package);
  const GraphValue* last = graph.root().Find("bitmaps")->Find("6.png");
  ASSERT_NE(last, nullptr);
  // The last frame is rebuilt from its seed, 5 * 17 = 85, instead of being held in memory beside
  // the package.
  EXPECT_EQ(DecodeBitmap(last->bitmap()), TransparentZeroed(TestFrame(1536, 1536, 5 * 17)));
}

TEST(PackClipStreaming, MoreFramesThanAClipMayHaveAreRefusedBeforeAnyIsTaken) {
  // The feed announces one frame more than the cap through count(), so the refusal can come before
  // the first call of Next, as the final check on taken requires.
  CountingFeed feed(kMaxClipFrames + 1, 1, 1);
  try {
    PackClip(Named(), feed, 2);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_TRUE(e.overLimit());
    EXPECT_NE(std::string(e.what()).find("the clip has 65537 frames; a clip may have at most 65536"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(feed.taken, 0u);
}

TEST(PackClipStreaming, AFaultStopsTakingFramesAndTheFirstInFrameOrderIsReported) {
  // The feed refuses frame 4.
  CountingFeed feed(200, 9, 7, 3);
  try {
    PackClip(Named(), feed, 2);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("frame file 4 is unreadable"), std::string::npos) << e.what();
  }
  // The feed is far longer than two threads could have in hand at the fault, so reaching 200 would
  // mean that the packer went on taking frames.
  EXPECT_LT(feed.taken, 200u) << "frames after the fault were still taken";
  // A frame fault: frame 3 is empty; the frames before it are checked first.
  class EmptyThird final : public FrameFeed {
   public:
    // count() is not overridden, so this feed states no length of its own and its end is marked by
    // the empty result after 100 frames.
    std::optional<PendingFrame> Next() override {
      if (taken == 100) return std::nullopt;
      const std::size_t i = taken++;
      return PendingFrame([i](Image& scratch) -> const Image& {
        // Taking this frame succeeds and the fault appears only once its pixels are made, unlike
        // the feed above, which throws from Next. Index 2 must be the reported record even if
        // later frames finish first.
        scratch = i == 2 ? Image{} : TestFrame(6, 4, 1);
        return scratch;
      });
    }
    std::size_t taken = 0;
  } empty;
  try {
    PackClip(Named(), empty, 2);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.record(), 2);
    EXPECT_NE(std::string(e.what()).find("empty"), std::string::npos) << e.what();
  }
  EXPECT_LT(empty.taken, 100u);
}

// The stream and package as written once every frame is there.
void ExpectWrittenWhole(const PackedClip& packed) {
  // The expected stream is rebuilt in one go from the frames' PNGs, so this works only for a clip
  // packed from a vector; one packed from a feed returns no framePngs.
  std::vector<NamedBitmap> bitmaps;
  for (std::size_t i = 0; i < packed.framePngs.size(); ++i)
    bitmaps.push_back({std::to_string(i + 1) + ".png", packed.framePngs[i]});
  // Compared with == inside EXPECT_TRUE, so that a mismatch does not print many megabytes of
  // bytes.
  EXPECT_TRUE(packed.stream == WriteObjectGraph(BuildImageSet(packed.configText, bitmaps)));
  EXPECT_TRUE(packed.package == CompressPackage(packed.stream));
}

TEST(PackClipStreaming, CompressesWhileLaterFramesAreMadeAndWritesTheSameBytes) {
  // 128 frames of 256 x 256 noise: deflate cannot shrink them, so the stream
  // (about 33 MB) passes a dictionary's worth long before the last frame,
  // while LZMA finds each frame in the one before and is quick about it.
  Image noise{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
  // A fixed start and unsigned wraparound make the noise the same on every run.
  std::uint32_t h = 1;
  for (std::uint8_t& b : noise.rgba) {
    h = h * 1103515245u + 12345u;
    // The shift binds before the or: the top byte is kept and its lowest bit set. The first step
    // gives h = 1103527590, whose top byte is 65. Every byte is thus odd, alpha is never 0, and no
    // pixel's noise is cleared as transparent.
    b = static_cast<std::uint8_t>(h >> 24 | 1);
  }
  std::vector<Image> frames(128, noise);
  // One byte per frame is overwritten, with values from 1 to 128. None is 0, so an alpha byte hit
  // by this, as in frame index 3, still leaves its pixel visible.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i].rgba[i] = static_cast<std::uint8_t>(i + 1);
  const PackedClip packed = PackClip(Named(), frames, 0);
  // Guards the premise of the test: with a smaller stream, compression might not begin before the
  // last frame, and the comparison would prove nothing about the overlap.
  EXPECT_GT(packed.stream.size(), std::size_t{kStoredDictionarySize} * 2);
  ExpectWrittenWhole(packed);
  EXPECT_EQ(DecompressPackage(packed.package), packed.stream);

  // A fault in a late frame stops the compression begun on the early ones.
  frames.back() = TestFrame(255, 256, 1);
  try {
    PackClip(Named(), frames, 0);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.record(), 127);
  }
}

TEST(PackClipStreaming, LargeFramesInAStreamWithinADictionaryAreCompressedWhole) {
  // Frames large enough to be streamed, a stream too small to be compressed
  // before it is complete; and the same with a feed that fails late.
  const std::vector<Image> held = Frames(128, 256, 256);
  const PackedClip packed = PackClip(Named(), held, 0);
  EXPECT_LT(packed.stream.size(), std::size_t{kStoredDictionarySize});
  ExpectWrittenWhole(packed);
  // Index 120 fails, when most frames have already been taken. The feed's own exception type must
  // reach the caller, not an Error in its place.
  CountingFeed failing(128, 256, 256, 120);
  EXPECT_THROW(PackClip(Named(), failing, 0), std::runtime_error);
}

}  // namespace
}  // namespace vistrelle
