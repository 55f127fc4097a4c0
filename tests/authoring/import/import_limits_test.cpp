// The animation importers refuse from the headers what would cost more than
// their limits, before the memory is taken; tiny files claiming huge canvases
// or many large frames are the case.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ase_writer.hpp"
#include "png_chunk_writer.hpp"
#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"
#include "authoring/import/sprite_sheet_import.hpp"

namespace vistrelle::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Le16(Bytes& b, unsigned v) {
  b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
void Be32(Bytes& b, std::uint32_t v) { PutBigEndian32(b, v); }

// A GIF of `frames` 1 x 1 images on a `side` x `side` screen, two colours.
// An Aseprite file of `frames` frames on a w x h canvas, one layer, no cels
// unless `cel` is given (in the first frame).
Bytes Ase(std::uint16_t w, std::uint16_t h, unsigned frames, std::vector<AseTag> tags = {}, AseCel* cel = nullptr) {
  AseSprite s;
  s.width = w;
  s.height = h;
  s.layers = {{"L"}};
  s.frames.resize(frames);
  if (cel) s.frames[0].cels.push_back(*cel);
  s.tags = std::move(tags);
  return WriteAse(s);
}

Bytes Gif(unsigned side, int frames) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(b, side);
  Le16(b, side);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a global table of two colours
  for (int i = 0; i < frames; ++i) {
    b.push_back(0x2C);
    for (unsigned v : {0u, 0u, 1u, 1u}) Le16(b, v);
    // LZW, minimum code size 2: clear (4), index 0, end (5), packed from the low bit.
    b.insert(b.end(), {0x00, 2, 2, 0x44, 0x01, 0});
  }
  b.push_back(0x3B);
  return b;
}

void Chunk(Bytes& png, const char* type, const Bytes& data) { AppendPngChunk(png, type, data); }

// An APNG header claiming a `w` x `h` canvas and `frames` frames, with one and no real image data.
Bytes HugeApng(std::uint32_t w, std::uint32_t h, std::uint32_t frames = 1) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Be32(ihdr, w);
  Be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  Bytes actl;
  Be32(actl, frames);
  Be32(actl, 0);
  Chunk(png, "acTL", actl);
  Bytes fctl;
  for (std::uint32_t v : {0u, w, h, 0u, 0u}) Be32(fctl, v);
  fctl.insert(fctl.end(), {0, 1, 0, 10, 0, 0});
  Chunk(png, "fcTL", fctl);
  Chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  Chunk(png, "IEND", {});
  return png;
}

std::string Refusal(const std::function<void()>& import) {
  try {
    import();
  } catch (const Error& e) {
    EXPECT_EQ(e.layer(), Layer::Clip);
    return e.what();
  }
  ADD_FAILURE() << "accepted";
  return {};
}

TEST(ImportLimits, HugeCanvasesAndTooManyFramesAreRefusedFromTheHeaders) {
  const ImportLimits small{std::uint64_t{32} << 20, std::uint64_t{1} << 22};  // 32 MiB, 4 Mpixels
  const struct {
    const char* name;
    std::function<void()> import;
    const char* says;
  } cases[] = {
      {"GIF screen of 65535 x 65535", [] { (void)ImportGif(Gif(65535, 1)); },
       "65535 x 65535 pixels is empty or too large"},
      {"GIF, a 2048 x 2048 frame and its working canvases over 32 MiB", [&] { (void)ImportGif(Gif(2048, 3), small); },
       "1 frame of 2048 x 2048 and 2 working canvases would decode to more than 32 MiB"},
      {"APNG canvas of 60000 x 60000", [] { (void)ImportApng(HugeApng(60000, 60000)); },
       "60000 x 60000 pixels is empty or too large"},
      {"sheet frames over the budget",
       [&] {
         std::string json = R"({"frames": [)";
         for (int i = 0; i < 600; ++i)
           json += std::string(i ? "," : "") + R"({"frame": {"x":0,"y":0,"w":2048,"h":2048}})";
         json += R"(], "meta": {}})";
         const Image sheet{2048, 2048, std::vector<std::uint8_t>(std::size_t{2048} * 2048 * 4, 0)};
         (void)ImportSpriteSheet(json, sheet, std::nullopt, small);
       },
       "would decode to more than 32 MiB"},
      // The frame cap: a GIF at its 65,537th frame, an APNG from acTL, a sheet from its list.
      {"GIF of 65,537 frames", [] { (void)ImportGif(Gif(1, 65537)); },
       "GIF: 65537 frames; a clip may have at most 65536"},
      {"APNG announcing 4 billion frames", [] { (void)ImportApng(HugeApng(1, 1, 0xFFFFFFFFu)); },
       "APNG: 4294967295 frames; a clip may have at most 65536"},
      {"sheet of 65,537 frames",
       [] {
         std::string json = R"({"frames": [)";
         for (int i = 0; i < 65537; ++i) json += std::string(i ? "," : "") + R"({"frame": {"x":0,"y":0,"w":1,"h":1}})";
         json += R"(], "meta": {}})";
         (void)ImportSpriteSheet(json, Image{1, 1, std::vector<std::uint8_t>(4, 0)}, std::nullopt);
       },
       "the sprite sheet: 65537 frames; a clip may have at most 65536"},
      // Aseprite and Piskel: from the header, from a cel's size before it is inflated, from a tag's repeat count.
      {"Aseprite canvas of 65535 x 65535", [] { (void)ImportAseprite(Ase(65535, 65535, 1)); },
       "65535 x 65535 pixels is empty or too large"},
      {"Aseprite, 600 frames of 512 x 512 over 32 MiB", [&] { (void)ImportAseprite(Ase(512, 512, 600), {}, small); },
       "600 frames of 512 x 512 and 1 working canvases would decode to more than 32 MiB"},
      {"Aseprite cel of 65535 x 65535 in a few bytes",
       [] {
         AseCel cel;
         cel.width = cel.height = 65535;
         cel.pixels = {0};
         (void)ImportAseprite(Ase(4, 4, 1, {}, &cel));
       },
       "the cel images decode to 17179344900 bytes"},
      {"Aseprite ping-pong tag played 65535 times",
       [] {
         ArtworkOptions only;
         only.tag = "t";
         (void)ImportAseprite(Ase(1, 1, 3, {{"t", 0, 2, 2, 65535}}), only);
       },
       "131071 frames; a clip may have at most 65536"},
      {"Aseprite groups nested 65 deep",
       [] {
         AseSprite s;
         s.width = s.height = 1;
         for (std::uint16_t level = 0; level <= 65; ++level) s.layers.push_back({"g", 1, 1, level});
         s.frames.resize(1);
         (void)ImportAseprite(WriteAse(s));
       },
       "lies 65 groups deep; at most 64 are read"},
      {"Piskel canvas of 65535 x 65535",
       [] {
         const std::string doc =
             R"({"modelVersion": 2, "piskel": {"width": 65535, "height": 65535, "fps": 10, "layers": [)"
             R"("{\"name\": \"a\", \"frameCount\": 1, \"chunks\": [{\"layout\": [[0]], \"base64PNG\": \"\"}]}"]}})";
         (void)ImportPiskel({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()});
       },
       "65535 x 65535 pixels is empty or too large"},
  };
  for (const auto& c : cases) {
    const std::string what = Refusal(c.import);
    EXPECT_NE(what.find(c.says), std::string::npos) << c.name << ": " << what;
  }
  // Under the limits the same tiny GIF is three frames.
  const ImportedClip clip = ImportGif(Gif(16, 3));
  ASSERT_EQ(clip.frames.size(), 3u);
  EXPECT_EQ(clip.frames[0].width, 16u);
  EXPECT_EQ(clip.delays, (std::vector<std::int64_t>{0, 0, 0}));
}

}  // namespace
}  // namespace vistrelle::test
