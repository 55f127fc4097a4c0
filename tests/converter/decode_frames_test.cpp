// MorvaneImageSetDecodeFrames: every bitmap at once, in stored order, on any
// number of threads; damage writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "morvane/morvane.h"
#include "morvane_calls.hpp"
#include "png_chunk_writer.hpp"
#include "tiny_package.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png_writer.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Twelve frames of a few sizes; "12.png" carries the same bytes as "11.png",
// as the default clip's last two frames do. Stored order is "1.png",
// "10.png", "11.png", "12.png", "2.png", ...
struct Clip {
  // Entry 0 is frame 1. The package lists the same bitmaps in another order, so indexes here do
  // not fit the stored order.
  std::vector<Bytes> pngs;  // frame order
  Bytes package;
};

// Widths run from 5 to 7 and heights from 4 to 5, so neighbouring frames differ in size and a
// mixed-up result shows. Frame 11 is 7 x 5: 11 % 3 = 2 and 11 % 2 = 1.
vistrelle::Image Frame(std::uint32_t n) {
  vistrelle::Image image{5 + n % 3, 4 + n % 2, {}};
  // Red depends on both the frame and the pixel, so frames differ even where their sizes agree.
  // Every third pixel, starting with the first, is fully transparent.
  for (std::uint32_t i = 0; i < image.width * image.height; ++i)
    image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(n * 19 + i), static_cast<std::uint8_t>(i * 7),
                                         static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(i % 3 ? 255 : 0)});
  return image;
}

// `damaged` lists frames (1-based) whose PNG signature is broken.
Clip MakeClip(const std::vector<int>& damaged = {}) {
  Clip clip;
  for (std::uint32_t n = 1; n <= 12; ++n) clip.pngs.push_back(vistrelle::EncodeFrame(Frame(n == 12 ? 11 : n)));
  // Frame n sits at index n - 1, and byte 1 is the P of the signature. This happens before
  // packing, so the package itself is well formed.
  for (const int n : damaged) clip.pngs[static_cast<std::size_t>(n - 1)][1] ^= 0xFF;
  std::vector<vistrelle::NamedBitmap> named;
  // Bitmaps are handed over in frame order; the stored order described above is that of the
  // finished set.
  for (std::size_t i = 0; i < clip.pngs.size(); ++i) named.push_back({std::to_string(i + 1) + ".png", clip.pngs[i]});
  clip.package = vistrelle::CompressPackage(vistrelle::WriteObjectGraph(vistrelle::BuildImageSet("{}", named)));
  return clip;
}

MorvaneImageSet* Open(const Bytes& package) {
  return MorvaneObjectConverterGetObject(MorvaneStreamOverMemory(package.data(), package.size()));
}

// Borrowed from the set, so it is valid until the set is released.
const MorvaneValue* Bitmaps(const MorvaneImageSet* set) {
  return morvane_test::Find(MorvaneImageSetRoot(set), "bitmaps", 7);
}

// Copies the pixels out, so the result can still be compared after the image is freed.
Bytes Pixels(const MorvaneImage* image) {
  return {image->rgba, image->rgba + std::size_t{image->width} * image->height * 4};
}

TEST(ConverterDecodeFrames, EveryBitmapInStoredOrderOnAnyNumberOfThreads) {
  const Clip clip = MakeClip();
  MorvaneImageSet* set = Open(clip.package);
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  const MorvaneValue* bitmaps = Bitmaps(set);
  const std::size_t count = morvane_test::Count(bitmaps);
  ASSERT_EQ(count, 12u);
  // One at a time, as the reference.
  std::vector<vistrelle::Image> expected;
  for (std::size_t i = 0; i < count; ++i) {
    // Both outputs for the key are left out, as the position is enough here.
    MorvaneImage* one = MorvaneBitmapDecode(MorvaneMapEntry(bitmaps, i, nullptr, nullptr));
    ASSERT_NE(one, nullptr) << MorvaneLastErrorText();
    expected.push_back({one->width, one->height, Pixels(one)});
    MorvaneImageFree(one);
  }
  // Covers fewer threads than bitmaps, exactly as many, and far more. The result may not depend on
  // the number.
  for (const unsigned threads : {0u, 1u, 2u, 5u, 12u, 1000u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<MorvaneImage*> images(count, nullptr);
    ASSERT_EQ(MorvaneImageSetDecodeFrames(set, threads, images.data()), 1) << MorvaneLastErrorText();
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_NE(images[i], nullptr);
      EXPECT_EQ(images[i]->width, expected[i].width) << i;
      EXPECT_EQ(images[i]->height, expected[i].height) << i;
      EXPECT_EQ(Pixels(images[i]), expected[i].rgba) << i;
    }
    // Stored order puts "11.png" and "12.png" at 2 and 3: equal images, separate pixels.
    EXPECT_NE(images[2]->rgba, images[3]->rgba);
    // Writes into one of the twins and then frees it. If both shared a buffer, the check on the
    // other would see the EE bytes or freed memory.
    std::fill(images[2]->rgba, images[2]->rgba + 4, std::uint8_t{0xEE});
    MorvaneImageFree(images[2]);
    EXPECT_EQ(Pixels(images[3]), expected[3].rgba) << "changing or freeing one copy leaves the other intact";
    for (std::size_t i = 0; i < count; ++i)
      if (i != 2) MorvaneImageFree(images[i]);
  }
  MorvaneImageSetRelease(set);
}

TEST(ConverterDecodeFrames, DamageWritesNothingAndNamesTheFirstDamagedBitmap) {
  // Frames 2 and 10 broken: stored order has "10.png" at 1 and "2.png" at 4.
  const Clip clip = MakeClip({2, 10});
  MorvaneImageSet* set = Open(clip.package);
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  // With 12 threads the bitmap at 4 may fail before the one at 1. The report must still name the
  // lower one, as a single thread would.
  for (const unsigned threads : {1u, 0u, 12u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // A marker that is compared and not followed. Unlike null, it also reveals a call that clears
    // the array on failure.
    auto* const untouched = reinterpret_cast<MorvaneImage*>(0x1);
    std::vector<MorvaneImage*> images(12, untouched);
    MorvaneLastErrorClear();
    EXPECT_EQ(MorvaneImageSetDecodeFrames(set, threads, images.data()), 0);
    EXPECT_EQ(std::count(images.begin(), images.end(), untouched), 12);
    const MorvaneError e = morvane_test::LastError();
    ASSERT_NE(e.code, MORVANE_OK) << "no failure was recorded";
    EXPECT_STREQ(e.layer, "PNG data");
    EXPECT_EQ(e.code, MORVANE_ERROR_DAMAGED_PNG);
    // The record is the position in stored order, 1 for "10.png", not the frame number. The offset
    // is 0 although byte 1 was changed, because the signature counts as a whole.
    EXPECT_EQ(e.record, 1);
    EXPECT_EQ(e.offset, 0);
    EXPECT_NE(std::string_view(e.message).find("\"10.png\""), std::string_view::npos) << e.text;
  }
  MorvaneImageSetRelease(set);
}

TEST(ConverterDecodeFrames, RefusesWhatHoldsNoBitmaps) {
  const auto lastCode = [] { return morvane_test::LastError().code; };
  MorvaneImage* image = nullptr;
  MorvaneLastErrorClear();
  // The output is valid here, so the missing set is the reason for the refusal; further down the
  // roles are swapped.
  EXPECT_EQ(MorvaneImageSetDecodeFrames(nullptr, 0, &image), 0);
  EXPECT_EQ(lastCode(), MORVANE_ERROR_BAD_ARGUMENT);

  MorvaneImageSet* set = Open(vistrelle::test::Tiny().package);
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  MorvaneLastErrorClear();
  EXPECT_EQ(MorvaneImageSetDecodeFrames(set, 0, nullptr), 0);
  EXPECT_EQ(lastCode(), MORVANE_ERROR_BAD_ARGUMENT);
  MorvaneImageSetRelease(set);

  // A root map without "bitmaps".
  using vistrelle::GraphValue;
  std::vector<vistrelle::MapEntry> root;
  root.push_back({"version", GraphValue::Text("1.0.4.0")});
  // The graph is well formed and converts without error. What it lacks is noticed when the frames
  // are asked for.
  const Bytes package =
      vistrelle::CompressPackage(vistrelle::WriteObjectGraph(GraphValue::Map(vistrelle::MapValueType::Object,
                                                                             std::move(root))));
  set = Open(package);
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  MorvaneLastErrorClear();
  EXPECT_EQ(MorvaneImageSetDecodeFrames(set, 0, &image), 0);
  EXPECT_EQ(image, nullptr);
  const MorvaneError e = morvane_test::LastError();
  ASSERT_NE(e.code, MORVANE_OK) << "no failure was recorded";
  EXPECT_STREQ(e.layer, "image set");
  // The arguments are fine this time, so the code blames the content of the set and not the
  // caller.
  EXPECT_EQ(e.code, MORVANE_ERROR_DAMAGED_IMAGE_SET);
  MorvaneImageSetRelease(set);
}

// Several host threads at once, round after round, on any number of threads:
// the kept helper threads serve one call at a time (the others start their
// own), and freed pixel buffers come back for later images of other sizes;
// every image still holds exactly its own pixels.
TEST(ConverterDecodeFrames, HostsMayDecodeOneSetFromSeveralThreads) {
  const Clip clip = MakeClip();
  MorvaneImageSet* set = Open(clip.package);
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  const MorvaneValue* bitmaps = Bitmaps(set);
  std::vector<Bytes> expected;
  for (std::size_t i = 0; i < 12; ++i) {
    MorvaneImage* one = MorvaneBitmapDecode(MorvaneMapEntry(bitmaps, i, nullptr, nullptr));
    ASSERT_NE(one, nullptr) << MorvaneLastErrorText();
    expected.push_back(Pixels(one));
    MorvaneImageFree(one);
  }
  std::vector<std::thread> hosts;
  // One int per thread, each written by its own thread. A vector<bool> would pack several flags
  // into one word and make those writes a race.
  std::vector<int> ok(6, 0);
  for (std::size_t t = 0; t < ok.size(); ++t)
    hosts.emplace_back([&, t] {
      // Thread counts are 0 to 2 in even rounds and 4 to 6 in odd ones: host 5 in round 3 asks for
      // 2 + 4 = 6. The freeing step of 5 shares no factor with 12, so every image is freed exactly
      // once; host 1 starts 1, 6, 11, 4.
      for (int round = 0; round < 5; ++round) {
        std::vector<MorvaneImage*> images(12, nullptr);
        if (MorvaneImageSetDecodeFrames(set, static_cast<unsigned>(t % 3 + round % 2 * 4), images.data()) != 1) return;
        bool same = true;
        for (std::size_t i = 0; i < images.size(); ++i) same = same && Pixels(images[i]) == expected[i];
        // Freed in an order of their own, so that buffers come back mixed.
        for (std::size_t i = 0; i < images.size(); ++i) MorvaneImageFree(images[(i * 5 + t) % images.size()]);
        // Tested after the images are freed, so a mismatch leaks nothing. Leaving early keeps this
        // host's flag at 0.
        if (!same) return;
      }
      ok[t] = 1;
    });
  // All hosts must be done before their flags are read and the set they share is released.
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 6);
  MorvaneImageSetRelease(set);
}

// A PNG whose header claims `width` x `height` RGBA pixels; its image data is
// no deflate stream, so only a budget check that comes first sees it whole.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  vistrelle::test::PutBigEndian32(header, width);
  vistrelle::test::PutBigEndian32(header, height);
  // Bit depth 8, colour type 6 for RGBA, then the standard compression and filter methods and no
  // interlacing. With the two sizes this makes the 13 bytes of an IHDR chunk.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  vistrelle::test::AppendPngChunk(png, "IHDR", header);
  vistrelle::test::AppendPngChunk(png, "IDAT", {0x78, 0x9C, 0xFF});
  vistrelle::test::AppendPngChunk(png, "IEND", {});
  return png;
}

TEST(ConverterDecodeFrames, AFewKilobytesCannotBuyGigabytes) {
  // 100 keys naming one bitmap of 8192 x 8192: 25 GiB of independent copies.
  const Bytes huge = PngClaiming(8192, 8192);
  // One bitmap takes 8192 * 8192 * 4 = 268,435,456 bytes, and a hundred take 26,843,545,600. That
  // is more than 32 bits can hold, so the sum has to be kept in 64.
  std::vector<vistrelle::NamedBitmap> named;
  for (int i = 0; i < 100; ++i) named.push_back({std::to_string(i) + ".png", huge});
  const Bytes package = vistrelle::CompressPackage(vistrelle::WriteObjectGraph(vistrelle::BuildImageSet("{}", named)));
  // Equal bitmaps compress to almost nothing, which is why the package size says little about the
  // memory its frames need.
  ASSERT_LT(package.size(), 20000u);
  MorvaneImageSet* set = Open(package);
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  auto* const untouched = reinterpret_cast<MorvaneImage*>(0x1);
  std::vector<MorvaneImage*> images(100, untouched);
  MorvaneLastErrorClear();
  EXPECT_EQ(MorvaneImageSetDecodeFrames(set, 0, images.data()), 0);
  EXPECT_EQ(std::count(images.begin(), images.end(), untouched), 100);
  const MorvaneError e = morvane_test::LastError();
  // The image data could not be decoded at all, so this code and not the one for a damaged PNG
  // shows that the budget was checked first.
  EXPECT_EQ(e.code, MORVANE_ERROR_OVER_LIMIT) << e.text;
  EXPECT_NE(std::string_view(e.message).find("26843545600 bytes"), std::string_view::npos) << e.message;
  // The message names the function that raises the limit, so a host with truly large clips knows
  // what to call.
  EXPECT_NE(std::string_view(e.message).find("MorvaneDecodeBudgetSet"), std::string_view::npos) << e.message;
  MorvaneImageSetRelease(set);
}

TEST(ConverterDecodeFrames, TheBudgetIsTheHostsToRaise) {
  const Clip clip = MakeClip();
  MorvaneImageSet* set = Open(clip.package);
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  std::uint64_t total = 0;
  std::uint64_t largest = 0;
  for (const Bytes& png : clip.pngs) {
    // Sizes come from the PNG headers, the same information a budget check can use before any
    // pixels exist.
    const vistrelle::ImageSize size = vistrelle::ReadPngSize(png);
    total += std::uint64_t{size.width} * size.height * 4;
    largest = std::max(largest, std::uint64_t{size.width} * size.height * 4);
  }
  EXPECT_EQ(MorvaneDecodeBudgetGet(), MORVANE_DEFAULT_DECODE_BUDGET);
  struct Case {
    std::uint64_t budget;
    int decoded;      // all frames at once
    bool oneDecodes;  // the largest bitmap alone
  };
  // The frames here add up to 1356 bytes, the largest taking 140. A budget of 1356 is just enough,
  // 1355 refuses the whole set but no single bitmap, and 139 also refuses the largest. The
  // repeated frame counts in full.
  const Case cases[] = {{total, 1, true}, {total - 1, 0, true}, {largest - 1, 0, false}};
  const MorvaneValue* bitmaps = Bitmaps(set);
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    MorvaneDecodeBudgetSet(c.budget);
    EXPECT_EQ(MorvaneDecodeBudgetGet(), c.budget);
    MorvaneLastErrorClear();
    // Starts as nulls because a refused call writes nothing, and the loop that frees the images
    // runs over them either way.
    std::vector<MorvaneImage*> images(12, nullptr);
    EXPECT_EQ(MorvaneImageSetDecodeFrames(set, 2, images.data()), c.decoded);
    EXPECT_EQ(MorvaneLastErrorCode(), c.decoded ? MORVANE_OK : MORVANE_ERROR_OVER_LIMIT);
    for (MorvaneImage* image : images) MorvaneImageFree(image);
    bool oneDecoded = false;
    for (std::size_t i = 0; i < 12; ++i) {
      MorvaneImage* one = MorvaneBitmapDecode(MorvaneMapEntry(bitmaps, i, nullptr, nullptr));
      if (one == nullptr) EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_OVER_LIMIT);
      // At 139 the smaller bitmaps still decode, so it is not enough that some image came back;
      // one of the largest size must.
      oneDecoded = oneDecoded || (one != nullptr && std::uint64_t{one->width} * one->height * 4 == largest);
      MorvaneImageFree(one);
    }
    EXPECT_EQ(oneDecoded, c.oneDecodes);
  }
  // The budget outlives this set and this test, so it is put back before other tests decode under
  // it.
  MorvaneDecodeBudgetSet(0);
  EXPECT_EQ(MorvaneDecodeBudgetGet(), MORVANE_DEFAULT_DECODE_BUDGET) << "0 restores the default";
  MorvaneImageSetRelease(set);
}

}  // namespace
