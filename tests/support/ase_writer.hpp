#pragma once
// Aseprite files written for tests from a description of what they mean:
// layers, frames of cels (raw, zlib-compressed, linked), a palette and
// tags, laid out as the published format says. Where each chunk went is
// told back, so that a test can damage one at a known offset.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vistrelle::test {

struct AseLayer {
  std::string name;
  std::uint16_t flags = 1;  // 1 visible, 8 background, 64 reference
  std::uint16_t type = 0;   // 0 image, 1 group, 2 tilemap
  std::uint16_t level = 0;  // child level under groups
  std::uint16_t blend = 0;  // 0 normal
  std::uint8_t opacity = 255;
};

struct AseCel {
  enum Type : std::uint16_t { Raw = 0, Linked = 1, Compressed = 2, Tilemap = 3 };
  std::uint16_t layer = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint8_t opacity = 255;
  Type type = Compressed;
  std::int16_t z = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height pixels of the sprite's depth
  std::uint16_t link = 0;            // Linked: the frame whose cel this one shows
};

struct AseFrame {
  std::uint16_t duration = 100;
  std::vector<AseCel> cels;
};

struct AseTag {
  std::string name;
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::uint8_t direction = 0;  // 0 forward, 1 reverse, 2 ping-pong, 3 ping-pong reverse
  std::uint16_t repeat = 0;
};

struct AseSprite {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t depth = 32;  // 32 RGBA, 16 grayscale, 8 indexed
  std::uint32_t flags = 1;   // 1: layer opacity is valid; 2: groups composed apart
  std::uint8_t transparentIndex = 0;
  std::vector<std::array<std::uint8_t, 4>> palette;  // written when not empty
  std::vector<AseLayer> layers;
  std::vector<AseFrame> frames;
  std::vector<AseTag> tags;
};

// Offsets, in the written file, of what a test may damage.
struct AseLayout {
  std::vector<std::size_t> frames;                // each frame header
  std::vector<std::vector<std::size_t>> cels;     // each frame's cel chunks, in order
  std::vector<std::vector<std::size_t>> celData;  // where each cel's pixel (or zlib) data starts
  std::size_t palette = 0;                        // the palette chunk, when there is one
};

std::vector<std::uint8_t> WriteAse(const AseSprite& sprite, AseLayout* layout = nullptr);

}  // namespace vistrelle::test
