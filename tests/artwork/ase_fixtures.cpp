// Writes the Aseprite fixtures of the artwork tests into a folder: each
// NAME.aseprite with NAME.json, what the file means (header fields, layers,
// frames of cels with their stored pixels in hex, palette, tags). The
// independent reader checks each file against its meaning; Pillow composes
// the meaning to check what the tool makes of the file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ase_writer.hpp"

namespace {

using namespace vistrelle::test;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// w x h pixels of `bpp` bytes, each from `pixel(x, y, channel)`.
template <typename F>
Bytes Pixels(unsigned w, unsigned h, unsigned bpp, F pixel) {
  // Rows run top to bottom with the channels of a pixel side by side. The cast keeps the low byte,
  // so a channel function may run past 255: a computed 259 is stored as 3.
  Bytes out;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      for (unsigned c = 0; c < bpp; ++c) out.push_back(static_cast<std::uint8_t>(pixel(x, y, c)));
  return out;
}

// Does not check that the pixels fill w x h; callers pass the same size to Pixels. The position
// may be negative, for a cel that starts outside the canvas.
AseCel Image(std::uint16_t layer, int x, int y, unsigned w, unsigned h, Bytes pixels,
             AseCel::Type type = AseCel::Compressed, std::uint8_t opacity = 255) {
  AseCel c;
  c.layer = layer;
  c.x = static_cast<std::int16_t>(x);
  c.y = static_cast<std::int16_t>(y);
  c.width = static_cast<std::uint16_t>(w);
  c.height = static_cast<std::uint16_t>(h);
  c.pixels = std::move(pixels);
  c.type = type;
  c.opacity = opacity;
  return c;
}

// The frame is counted from 0 and holds the cel to repeat on the same layer. Size and pixels stay
// at AseCel's defaults.
AseCel Link(std::uint16_t layer, std::uint16_t frame) {
  AseCel c;
  c.layer = layer;
  c.type = AseCel::Linked;
  c.link = frame;
  return c;
}

// RGBA: four layers of every kind that shows or does not, every cel form, tags in every direction.
AseSprite LayersRgba() {
  AseSprite s;
  s.width = 8;
  s.height = 6;
  s.layers = {{"Background", 1 | 8}, {"Body", 1, 0, 0, 0, 160}, {"Hat"}, {"Hidden", 0}, {"Ref", 1 | 64}};
  // Not a flat colour: red rises by 9 per column and green by 13 per row. The inner lambda copies
  // its captures because it outlives this call.
  const auto solid = [](unsigned r, unsigned g, unsigned b, unsigned a) {
    return [=](unsigned x, unsigned y, unsigned c) {
      return c == 0 ? r + x * 9 : c == 1 ? g + y * 13 : c == 2 ? b : a;
    };
  };
  for (unsigned f = 0; f < 4; ++f) {
    AseFrame frame;
    frame.duration = static_cast<std::uint16_t>(f == 0 ? 100 : f == 1 ? 150 : f == 2 ? 80 : 120);
    if (f == 0)
      frame.cels.push_back(Image(0, 0, 0, 8, 6, Pixels(8, 6, 4, solid(20, 40, 90, 255))));
    else
      frame.cels.push_back(Link(0, 0));
    // Moves one pixel right per frame. Alpha cycles through 60, 120, 180 and 240: in frame 1, the
    // pixel at (2, 1) gives (2 + 1 + 1) % 4 = 0 and so 60.
    frame.cels.push_back(Image(1, static_cast<int>(f), 1, 4, 3,
                               Pixels(4, 3, 4,
                                      [f](unsigned x, unsigned y, unsigned c) {
                                        return c == 3 ? 60 + 60 * ((x + y + f) % 4) : 200 - 50 * c + 10 * x;
                                      }),
                               AseCel::Compressed, f == 1 ? 200 : 255));
    // Hangs over the top left corner: of its 3 x 2 pixels, only columns 0 and 1 of row 0 fall on
    // the canvas.
    if (f == 0) frame.cels.push_back(Image(2, -1, -1, 3, 2, Pixels(3, 2, 4, solid(250, 10, 10, 255)), AseCel::Raw));
    if (f == 1) frame.cels.push_back(Link(2, 0));
    // Hangs over the bottom right corner with 2 x 2 pixels on the canvas. Frame 3 has no cel on
    // this layer at all.
    if (f == 2) frame.cels.push_back(Image(2, 6, 4, 4, 4, Pixels(4, 4, 4, solid(10, 250, 10, 180))));
    // Covers the whole canvas in an opaque colour, so that drawing the hidden layer would be plain
    // to see.
    frame.cels.push_back(Image(3, 0, 0, 8, 6, Pixels(8, 6, 4, solid(255, 255, 0, 255))));
    frame.cels.push_back(Image(4, 2, 2, 2, 2, Pixels(2, 2, 4, solid(255, 0, 255, 255))));
    s.frames.push_back(std::move(frame));
  }
  s.tags = {{"run", 1, 2, 0}, {"back", 0, 3, 1}, {"bounce", 0, 3, 2}, {"bounce_r", 1, 3, 3}, {"thrice", 0, 2, 2, 3}};
  return s;
}

// Indexed: a background layer shows the transparent index, the layer above does not; palette alpha.
AseSprite Indexed() {
  AseSprite s;
  s.width = 6;
  s.height = 5;
  s.depth = 8;
  // Index 2 has an opaque colour of its own in the palette, so a reader that treats both layers
  // alike gives a different picture.
  s.transparentIndex = 2;
  s.palette = {{0, 0, 0, 255},   {255, 0, 0, 255},     {9, 9, 9, 255},
               {0, 0, 255, 128}, {255, 255, 255, 255}, {0, 200, 0, 255}};
  s.layers = {{"Background", 1 | 8}, {"Top", 1, 0, 0, 0, 200}};
  for (unsigned f = 0; f < 2; ++f) {
    AseFrame frame;
    frame.duration = static_cast<std::uint16_t>(f == 0 ? 40 : 60);
    frame.cels.push_back(Image(0, 0, 0, 6, 5,
                               Pixels(6, 5, 1, [f](unsigned x, unsigned y, unsigned) { return (x + y + f) % 6; })));
    // Index 2 falls inside the cel: in frame 0 at x = 1, y = 0, where 1 * 2 + 0 + 0 = 2, which
    // leaves a hole over the background.
    frame.cels.push_back(Image(1, 1, 1, 4, 3,
                               Pixels(4, 3, 1, [f](unsigned x, unsigned y, unsigned) { return (x * 2 + y + f) % 6; }),
                               f == 0 ? AseCel::Raw : AseCel::Compressed, 128));
    s.frames.push_back(std::move(frame));
  }
  s.tags = {{"all", 0, 1, 0}};
  return s;
}

// Grayscale: value and alpha, a layer opacity.
AseSprite Grayscale() {
  AseSprite s;
  s.width = 5;
  s.height = 4;
  s.depth = 16;
  s.layers = {{"Low"}, {"High", 1, 0, 0, 0, 100}};
  AseFrame frame;
  frame.duration = 250;
  frame.cels.push_back(Image(0, 0, 0, 5, 4, Pixels(5, 4, 2, [](unsigned x, unsigned y, unsigned c) {
                               return c ? 255 : 30 * x + 10 * y;
                             })));
  // Alpha grows downwards from 90 to 210, while the value falls from 250 to 130 across the three
  // columns.
  frame.cels.push_back(Image(1, 1, 0, 3, 4, Pixels(3, 4, 2, [](unsigned x, unsigned y, unsigned c) {
                               return c ? 90 + 40 * y : 250 - 60 * x;
                             })));
  s.frames.push_back(std::move(frame));
  return s;
}

// Groups composed apart with their opacity; a hidden group hides a visible child.
AseSprite Groups() {
  AseSprite s;
  s.width = 6;
  s.height = 6;
  s.flags = 1 | 2;
  // Order matters: a group's children follow it one level deeper, A and B under Group, C under
  // Off. The groups, at positions 1 and 4, get no cels.
  s.layers = {{"Base"},      {"Group", 1, 1, 0, 0, 128}, {"A", 1, 0, 1}, {"B", 1, 0, 1, 0, 200}, {"Off", 0, 1, 0},
              {"C", 1, 0, 1}};
  for (unsigned f = 0; f < 2; ++f) {
    AseFrame frame;
    frame.duration = 70;
    frame.cels.push_back(Image(0, 0, 0, 6, 6, Pixels(6, 6, 4, [](unsigned x, unsigned y, unsigned c) {
                                 return c == 3 ? 255 : c == 0 ? 40 * x : c == 1 ? 40 * y : 100;
                               })));
    frame.cels.push_back(Image(2, static_cast<int>(f), 0, 4, 4, Pixels(4, 4, 4, [](unsigned, unsigned, unsigned c) {
                                 return c == 0 ? 255 : c == 3 ? 255 : 0;
                               })));
    // Overlaps A, in frame 0 on columns 2 and 3 of rows 2 and 3. There, applying the group's
    // opacity to each child separately would give another result than composing the group first.
    frame.cels.push_back(Image(3, 2, 2, 4, 4, Pixels(4, 4, 4, [](unsigned x, unsigned, unsigned c) {
                                 return c == 2 ? 255 : c == 3 ? 150 + 30 * x : 20;
                               })));
    // Opaque green over the lower half, which shows if Off fails to hide its child.
    frame.cels.push_back(Image(5, 0, 3, 6, 3, Pixels(6, 3, 4, [](unsigned, unsigned, unsigned c) {
                                 return c == 1 ? 255 : c == 3 ? 255 : 0;
                               })));
    s.frames.push_back(std::move(frame));
  }
  return s;
}

// Two lower-case digits per byte, high half first and without separators: 10 becomes 0a.
std::string Hex(const Bytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t v : b) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// Describes the same AseSprite that WriteAse gets, so the two files can be checked against each
// other.
Json Meaning(const AseSprite& s) {
  Json j;
  j["width"] = s.width;
  j["height"] = s.height;
  j["depth"] = s.depth;
  j["flags"] = s.flags;
  j["transparentIndex"] = s.transparentIndex;
  // Set to an array first, because a list without entries would otherwise be missing from the JSON
  // instead of empty.
  j["palette"] = Json::array();
  for (const auto& c : s.palette) j["palette"].push_back({c[0], c[1], c[2], c[3]});
  j["layers"] = Json::array();
  for (const AseLayer& l : s.layers)
    j["layers"].push_back({{"name", l.name},
                           {"flags", l.flags},
                           {"type", l.type},
                           {"level", l.level},
                           {"blend", l.blend},
                           {"opacity", l.opacity}});
  j["frames"] = Json::array();
  for (const AseFrame& f : s.frames) {
    Json cels = Json::array();
    for (const AseCel& c : f.cels)
      cels.push_back({{"layer", c.layer},
                      {"x", c.x},
                      {"y", c.y},
                      {"opacity", c.opacity},
                      {"type", c.type},
                      {"width", c.width},
                      {"height", c.height},
                      {"link", c.link},
                      {"pixels", Hex(c.pixels)}});
    j["frames"].push_back({{"duration", f.duration}, {"cels", cels}});
  }
  j["tags"] = Json::array();
  for (const AseTag& t : s.tags)
    j["tags"].push_back(
        {{"name", t.name}, {"from", t.from}, {"to", t.to}, {"direction", t.direction}, {"repeat", t.repeat}});
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ase_fixtures OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const std::pair<const char*, AseSprite> fixtures[] = {
      {"layers", LayersRgba()}, {"indexed", Indexed()}, {"grayscale", Grayscale()}, {"groups", Groups()}};
  for (const auto& [name, sprite] : fixtures) {
    const Bytes file = WriteAse(sprite);
    // Binary mode keeps the bytes as they are on Windows. The stream is a temporary, closed at the
    // end of the statement.
    std::ofstream(out / (std::string(name) + ".aseprite"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::ofstream(out / (std::string(name) + ".json")) << Meaning(sprite).dump(1) << "\n";
  }
  return 0;
}
