// The clip and frame view of the C interface: what it reads, the content
// rules it refuses, and its first use racing on several threads.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "morvane/morvane.h"
#include "morvane/morvane.hpp"
#include "tiny_package.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/object_graph/graph_value.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vistrelle::GraphValue;
using vistrelle::MapValueType;
using vistrelle::test::Tiny;

// Writes small packages in memory, decodes them through the C interface and checks what its clip
// and frame calls report. Twelve fills a config and its bitmaps, PackageOf turns an object graph
// into package bytes, and Decode opens those bytes as an image set, which the tests hold in an
// ImageSetRef. Decoding succeeds even for bad content, so the refusals appear at the first clip or
// frame request. The last test makes that first request from eight threads at once.
MorvaneImageSet* Decode(const Bytes& package) {
  return MorvaneObjectConverterGetObject(MorvaneStreamOverMemory(package.data(), package.size()));
}

// A package of `root`, written and compressed as the packer does.
Bytes PackageOf(const GraphValue& root) { return vistrelle::CompressPackage(vistrelle::WriteObjectGraph(root)); }

// The tiny clip with twelve frames, so that stored order (1, 10, 11, 12, 2, ...)
// differs from frame order, and `edit` applied to its frame table.
Bytes Twelve(void (*edit)(vistrelle::ClipConfig&) = nullptr) {
  // The height comes first: 3 and 4 are read back as canvasHeight 3 and canvasWidth 4, then come
  // the repeat offsets 7 and -2 and the layer 5.
  vistrelle::ClipConfig config{3, 4, 7, -2, 5, {}};
  std::vector<vistrelle::NamedBitmap> bitmaps;
  for (int i = 1; i <= 12; ++i) {
    // The values of a frame differ from each other, so swapped members would show: frame 3 has x
    // 3, y -3 and delay 30.
    config.frames.push_back({i, std::to_string(i) + ".png", i, -i, 10 * i});
    // Three images are used in turn, so frames 1 and 4 hold the same PNG under different names.
    bitmaps.push_back({std::to_string(i) + ".png", Tiny().pngs[static_cast<std::size_t>(i) % 3]});
  }
  // The edit changes the config only. The bitmaps keep their names, so a frame whose image is
  // renamed here no longer has a bitmap.
  if (edit != nullptr) edit(config);
  const std::string text = vistrelle::WriteConfig(config);
  return PackageOf(vistrelle::BuildImageSet(text, bitmaps));
}

TEST(ConverterFrameView, WalksTheFrameTableInItsOwnOrder) {
  const morvane::ImageSetRef set(Decode(Twelve()));
  ASSERT_TRUE(set) << MorvaneLastErrorText();
  const auto clip = set.clip();
  ASSERT_TRUE(clip) << MorvaneLastErrorText();
  EXPECT_EQ(clip->canvasWidth, 4);
  EXPECT_EQ(clip->canvasHeight, 3);
  EXPECT_EQ(clip->repeatOffsetX, 7);
  EXPECT_EQ(clip->repeatOffsetY, -2);
  EXPECT_EQ(clip->layer, 5);
  ASSERT_EQ(clip->frameCount, 12u);
  const morvane::Value bitmaps = set.root().find("bitmaps");
  // Stored names follow text order, where '.' comes before '0': 1.png is entry 0, 10.png is entry
  // 1, and 2.png comes only at entry 4.
  EXPECT_EQ(bitmaps.entry(1).key, "10.png") << "stored order differs from frame order";
  for (std::size_t i = 0; i < clip->frameCount; ++i) {
    const std::string key = std::to_string(i + 1) + ".png";
    SCOPED_TRACE(key);
    const auto frame = set.frame(i);
    ASSERT_TRUE(frame) << MorvaneLastErrorText();
    EXPECT_EQ(frame->number, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(frame->image, key);
    // Compares the value pointers, not the pixels: every third frame has the same image, so equal
    // content would not prove that the right entry was found.
    EXPECT_EQ(frame->bitmap.get(), bitmaps.find(key).get()) << "the bitmap its key names";
    EXPECT_EQ(bitmaps.entry(frame->bitmapIndex).key, key) << "its index in stored order";
    EXPECT_EQ(frame->x, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(frame->y, -static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(frame->delay, static_cast<std::int32_t>(10 * (i + 1)));
  }

  MorvaneLastErrorClear();
  MorvaneFrame untouched{};
  // The caller states the size of its struct before the call, because that bounds what may be
  // written.
  untouched.size = sizeof untouched;
  untouched.number = 99;
  // Twelve frames have the indexes 0 to 11, so 12 is the first one out of range.
  EXPECT_EQ(MorvaneImageSetGetFrame(set.get(), 12, &untouched), 0);
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_OUT_OF_RANGE);
  EXPECT_EQ(untouched.number, 99) << "nothing written on failure";
  EXPECT_EQ(MorvaneImageSetGetFrame(set.get(), 0, nullptr), 0);
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(MorvaneImageSetGetClip(nullptr, nullptr), 0);
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_BAD_ARGUMENT);
  MorvaneClip none{};
  none.size = sizeof none;
  // With a valid output struct, only the null set is left as a reason to refuse.
  EXPECT_EQ(MorvaneImageSetGetClip(nullptr, &none), 0);
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_BAD_ARGUMENT);
}

TEST(ConverterFrameView, RefusesWhatItCannotShowAndSaysSoEveryTime) {
  const std::string config = Tiny().config;
  const GraphValue png = GraphValue::Bitmap(Tiny().pngs[0]);
  const auto root = [](std::vector<vistrelle::MapEntry> entries) {
    return GraphValue::Map(MapValueType::Object, std::move(entries));
  };
  // Besides the usual bitmap table, this supplies the map that stands where the version text
  // belongs in one case below.
  const auto bitmapsOf = [&](std::string_view key) { return GraphValue::Map(MapValueType::Bitmap, {{key, png}}); };
  struct Case {
    const char* what;
    Bytes package;
    std::int32_t code;
    const char* inText;
  };
  // Edits index frames from zero while messages count entries from one: frames[4] is reported as
  // frame entry 5 and frames[11] as 12. The delay 1ll << 31 is 2147483648, one more than a signed
  // 32-bit integer can hold.
  const Case cases[] = {
      {"no config", PackageOf(root({{"version", GraphValue::Text("1.0.4.0")}, {"bitmaps", bitmapsOf("1.png")}})),
       MORVANE_ERROR_DAMAGED_IMAGE_SET, "no \"config\" entry"},
      {"config no JSON",
       PackageOf(root({{"version", GraphValue::Text("1.0.4.0")},
                       {"config", GraphValue::Text("{\"MaxSize_H\": ")},
                       {"bitmaps", bitmapsOf("1.png")}})),
       MORVANE_ERROR_DAMAGED_CONFIG, "config text"},
      {"version a map",
       PackageOf(root(
           {{"version", bitmapsOf("1.png")}, {"config", GraphValue::Text(config)}, {"bitmaps", bitmapsOf("1.png")}})),
       MORVANE_ERROR_DAMAGED_IMAGE_SET, "\"version\" is not a text"},
      {"an image that names no bitmap", Twelve([](vistrelle::ClipConfig& c) { c.frames[4].image = "05.png"; }),
       MORVANE_ERROR_DAMAGED_IMAGE_SET, "frame entry 5 names \"05.png\""},
      {"a delay beyond 32 bits", Twelve([](vistrelle::ClipConfig& c) { c.frames[11].delay = 1ll << 31; }),
       MORVANE_ERROR_DAMAGED_CONFIG, "frame entry 12: member \"Delay\""},
      {"a canvas beyond 32 bits", Twelve([](vistrelle::ClipConfig& c) { c.maxSizeW = -(1ll << 40); }),
       MORVANE_ERROR_DAMAGED_CONFIG, "\"MaxSize_W\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const morvane::ImageSetRef set(Decode(c.package));
    ASSERT_TRUE(set) << "the converter itself checks no content: " << MorvaneLastErrorText();
    // The second round asks the same set again after clearing the error, so the refusal has to be
    // recorded anew and not just the first time.
    for (int round = 0; round < 2; ++round) {
      MorvaneLastErrorClear();
      MorvaneClip clip{};
      clip.size = sizeof clip;
      clip.layer = 42;
      EXPECT_EQ(MorvaneImageSetGetClip(set.get(), &clip), 0);
      EXPECT_EQ(clip.layer, 42) << "nothing written on failure";
      EXPECT_EQ(MorvaneLastErrorCode(), c.code);
      EXPECT_NE(std::string_view(MorvaneLastErrorText()).find(c.inText), std::string_view::npos)
          << MorvaneLastErrorText();
      MorvaneFrame frame{};
      frame.size = sizeof frame;
      // Frame 0 is itself sound in the cases that edit a later frame, yet it is refused too: one
      // bad entry closes the view of the whole set.
      EXPECT_EQ(MorvaneImageSetGetFrame(set.get(), 0, &frame), 0);
      EXPECT_EQ(MorvaneLastErrorCode(), c.code);
    }
  }
}

TEST(ConverterFrameView, TheFirstUseMayComeFromManyThreadsAtOnce) {
  const Bytes package = Twelve();
  for (int round = 0; round < 20; ++round) {
    // A set has only one first use, so each round decodes a new one.
    const morvane::ImageSetRef set(Decode(package));
    ASSERT_TRUE(set);
    // Sized before the threads start, so that each writes its own element and the vector never
    // reallocates under them.
    std::vector<const MorvaneValue*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t] {
        MorvaneFrame f{};
        f.size = sizeof f;
        // The first request differs by thread, from frame 11 for thread 0 to frame 4 for thread 7.
        // All then ask for frame 11, so their pointers can be compared.
        if (MorvaneImageSetGetFrame(set.get(), 11 - t, &f) == 1 && MorvaneImageSetGetFrame(set.get(), 11, &f) == 1)
          seen[t] = f.bitmap;
      });
    // Joining makes the writes to seen visible here before they are read.
    for (std::thread& t : threads) t.join();
    for (const MorvaneValue* v : seen) EXPECT_EQ(v, set.frame(11)->bitmap.get());
  }
}

}  // namespace
