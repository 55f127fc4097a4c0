// What the animation importers allocate, counted by the benchmarks' operator
// new: private chunks are not copied into every frame, and the
// working canvases count against the import budget.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "counting_new.hpp"
#include "png_chunk_writer.hpp"
#include "test_support.hpp"
#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"
#include "authoring/import/sprite_sheet_import.hpp"

namespace vistrelle::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Spent {
  std::size_t peak = 0;   // above what was held before
  std::size_t total = 0;  // every byte asked for
};

template <typename F>
Spent Measure(F&& work) {
  const std::size_t before = bench::HeapNow();
  bench::ResetHeapPeak();
  const std::size_t total = bench::HeapTotal();
  try {
    work();
  } catch (const Error&) {
  }
  return {bench::HeapPeak() - before, bench::HeapTotal() - total};
}

void Be32(Bytes& b, std::uint32_t v) { PutBigEndian32(b, v); }

Bytes Zlib(const Bytes& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes out(libdeflate_zlib_compress_bound(c, raw.size()));
  out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// An RGBA APNG on a `side` x `side` canvas: a transparent first frame in
// IDAT, then `frames - 1` 1 x 1 frames in fdAT with `dispose`; `privateBytes`
// of a private ancillary chunk sit before the image data.
Bytes Apng(std::uint32_t side, std::uint32_t frames, std::uint8_t dispose, std::size_t privateBytes) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Be32(ihdr, side);
  Be32(ihdr, side);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  AppendPngChunk(png, "IHDR", ihdr);
  Bytes actl;
  Be32(actl, frames);
  Be32(actl, 0);
  AppendPngChunk(png, "acTL", actl);
  if (privateBytes > 0) AppendPngChunk(png, "prVt", Bytes(privateBytes, 0x5A));
  std::uint32_t sequence = 0;
  auto fctl = [&](std::uint32_t w) {
    Bytes f;
    for (std::uint32_t v : {sequence++, w, w, 0u, 0u}) Be32(f, v);
    f.insert(f.end(), {0, 1, 0, 10, dispose, 0});
    AppendPngChunk(png, "fcTL", f);
  };
  fctl(side);
  AppendPngChunk(png, "IDAT", Zlib(Bytes(std::size_t{side} * (side * 4 + 1), 0)));
  const Bytes pixel = Zlib({0, 255, 0, 0, 255});
  for (std::uint32_t i = 1; i < frames; ++i) {
    fctl(1);
    Bytes fdat;
    Be32(fdat, sequence++);
    fdat.insert(fdat.end(), pixel.begin(), pixel.end());
    AppendPngChunk(png, "fdAT", fdat);
  }
  AppendPngChunk(png, "IEND", {});
  return png;
}

void Le16(Bytes& b, unsigned v) {
  b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

// A GIF of `frames` 1 x 1 images on a `side` x `side` screen, each after a
// graphic control extension asking for "restore to previous".
Bytes GifRestoringPrevious(unsigned side, int frames) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(b, side);
  Le16(b, side);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  for (int i = 0; i < frames; ++i) {
    b.insert(b.end(), {0x21, 0xF9, 4, 3 << 2, 1, 0, 0, 0});
    b.push_back(0x2C);
    for (unsigned v : {0u, 0u, 1u, 1u}) Le16(b, v);
    b.insert(b.end(), {0x00, 2, 2, 0x44, 0x01, 0});
  }
  b.push_back(0x3B);
  return b;
}

// Each rebuilt frame holds the image header and its own data, never the
// private chunk before the image data: 300 frames after a 1 MiB chunk cost
// about the file, not 300 MiB.
TEST(ImportBounds, PrivateChunksAreNotCopiedIntoEveryFrame) {
  const Bytes apng = Apng(1, 300, 0, std::size_t{1} << 20);
  std::size_t frames = 0;
  const Spent spent = Measure([&] { frames = ImportApng(apng).frames.size(); });
  EXPECT_EQ(frames, 300u);
  EXPECT_LT(spent.total, 4 * apng.size()) << spent.total;
}

// A 1024 x 1024 canvas is 4 MiB: under a 16 MiB budget the frames, the
// working canvas and the copy kept for "restore to previous" all fit in it.
TEST(ImportBounds, WorkingCanvasesCountAgainstTheBudget) {
  const ImportLimits limits{std::uint64_t{16} << 20, std::uint64_t{1} << 22};
  const Bytes gif = GifRestoringPrevious(1024, 4);
  const Bytes apng = Apng(1024, 4, 2, 0);
  const struct {
    const char* name;
    std::function<void()> import;
  } cases[] = {
      {"GIF", [&] { (void)ImportGif(gif, limits); }},
      {"APNG", [&] { (void)ImportApng(apng, limits); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Spent spent = Measure(c.import);
    EXPECT_LE(spent.peak, limits.maxSamples + (std::size_t{1} << 20)) << spent.peak;
    EXPECT_THROW(c.import(), Error);
  }
  // Two frames of 1024 x 1024 fit with their working canvases in 24 MiB.
  EXPECT_EQ(ImportGif(GifRestoringPrevious(1024, 2), {std::uint64_t{24} << 20, std::uint64_t{1} << 22}).frames.size(),
            2u);
}

// A frame list over the cap is refused from its count, before the JSON
// library builds a tree of about 17 times the text; one at the cap still reads.
TEST(ImportBounds, SpriteSheetFramesOverTheCapAreRefusedBeforeTheTree) {
  const Image sheet{1, 1, Bytes(4, 255)};
  for (const bool hash : {false, true}) {
    SCOPED_TRACE(hash ? "json-hash" : "json-array");
    const std::string over = TinySpriteSheet(kMaxClipFrames + 1, hash);
    bool looks = false;
    EXPECT_LT(Measure([&] { looks = LooksLikeSpriteSheet(over); }).peak, over.size() / 4);
    EXPECT_TRUE(looks);
    const std::string count =
        std::to_string(kMaxClipFrames + 1) + " frames; a clip may have at most " + std::to_string(kMaxClipFrames);
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { (void)ImportSpriteSheet(over, sheet, std::nullopt); }, [&] { (void)SpriteSheetImageName(over); }}) {
      EXPECT_LT(Measure(read).peak, over.size() / 4);
      try {
        read();
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_TRUE(e.overLimit()) << e.what();
        EXPECT_NE(std::string(e.what()).find("sprite sheet: " + count), std::string::npos) << e.what();
      }
    }
  }
}

// At the cap, keyed or listed, every frame reads in the file's order (the
// names "f0", "f1", ..., "f10" sort otherwise); the time per frame is
// bench_import's BM_ImportSpriteSheetFrameCount. A repeated name keeps its
// first place and its last record.
TEST(ImportBounds, SpriteSheetFramesAtTheCapReadInTheFilesOrder) {
  const Image sheet{1, 1, Bytes(4, 255)};
  for (const bool hash : {false, true}) {
    SCOPED_TRACE(hash ? "json-hash" : "json-array");
    const ImportedClip clip = ImportSpriteSheet(TinySpriteSheet(kMaxClipFrames, hash), sheet, std::nullopt);
    ASSERT_EQ(clip.delays.size(), kMaxClipFrames);
    std::size_t misplaced = 0;
    for (std::size_t i = 0; i < clip.delays.size(); ++i) misplaced += clip.delays[i] != static_cast<std::int64_t>(i);
    EXPECT_EQ(misplaced, 0u);
  }
  const std::string frame = R"({"frame":{"x":0,"y":0,"w":1,"h":1},"duration":)";
  const std::string repeated =
      R"({"frames":{"b":)" + frame + R"(1},"a":)" + frame + R"(2},"b":)" + frame + R"(3}},"meta":{"image":"s.png"}})";
  EXPECT_EQ(ImportSpriteSheet(repeated, sheet, std::nullopt).delays, (std::vector<std::int64_t>{3, 2}));
}

}  // namespace
}  // namespace vistrelle::test
