/*
 * Works on RGBA images of four bytes a pixel, stored row after row without padding.
 * ParseBackground turns the user's text into a Background, BlankImage makes the canvas, Blit
 * copies bitmaps onto it, and ScaleNearest and ApplyBackground finish the picture. Size limits are
 * enforced in BlankImage, which ScaleNearest also uses for its output. Checker squares are
 * measured in pixels of the image passed in, so the background has to go on after scaling or the
 * squares grow with the factor.
 */
#include "render/frame_render.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vistrelle::cli {

namespace {

// Gives -1 for anything that is no hex digit, which ParseBackground tests for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Straight-alpha "over" onto an opaque backdrop, rounded to nearest.
std::uint8_t Over(std::uint8_t source, std::uint8_t alpha, std::uint8_t backdrop) {
  // 200 at alpha 128 over 255 is 25600 + 32385 = 57985, and adding 127 before dividing by 255
  // gives 227.
  const unsigned mixed = unsigned{source} * alpha + unsigned{backdrop} * (255u - alpha);
  return static_cast<std::uint8_t>((mixed + 127u) / 255u);
}

}  // namespace

// The two words must match exactly, in lower case; hex digits may be of either case, so #FF8000
// gives 255, 128, 0.
Background ParseBackground(std::string_view text) {
  if (text == "transparent") return {};
  if (text == "checkerboard") return {Background::Kind::Checkerboard};
  if (text.size() == 7 && text[0] == '#') {
    int channel[3];
    bool ok = true;
    for (std::size_t i = 0; i < 3; ++i) {
      const int high = HexDigit(text[1 + 2 * i]);
      const int low = HexDigit(text[2 + 2 * i]);
      // A bad digit leaves a meaningless number in channel, but ok then stays false and the
      // numbers are not used.
      ok = ok && high >= 0 && low >= 0;
      channel[i] = high * 16 + low;
    }
    if (ok)
      return {Background::Kind::Colour, static_cast<std::uint8_t>(channel[0]), static_cast<std::uint8_t>(channel[1]),
              static_cast<std::uint8_t>(channel[2])};
  }
  throw std::runtime_error("background \"" + std::string(text) + "\" is none of transparent, checkerboard, #RRGGBB");
}

Image BlankImage(std::uint64_t width, std::uint64_t height) {
  // Each side on its own first, so that the product cannot wrap.
  if (width == 0 || height == 0 || width > kMaxImagePixels || height > kMaxImagePixels ||
      width * height > kMaxImagePixels)
    throw std::runtime_error("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is empty or too large (at most " + std::to_string(kMaxImagePixels) + " pixels)");
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // All zero bytes means alpha 0. The check above bounds the product, so the size fits both sides
  // of the casts.
  image.rgba.assign(static_cast<std::size_t>(width * height * 4), 0);
  return image;
}

void Blit(const Image& source, Image& target, std::int64_t x, std::int64_t y) {
  // Positions come from the input; wholly outside is settled before any sum can overflow.
  if (x >= std::int64_t{target.width} || y >= std::int64_t{target.height} || x <= -std::int64_t{source.width} ||
      y <= -std::int64_t{source.height})
    return;
  // The visible part in target coordinates. A source 10 wide at x = -3 on a target 8 wide gives
  // left 0 and right 7, and copying starts at source column 3.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(x + source.width, target.width);
  const std::int64_t bottom = std::min<std::int64_t>(y + source.height, target.height);
  // A source without width or height can still get here: at x = 5 both left and right are 5.
  if (left >= right || top >= bottom) return;
  const auto rowBytes = static_cast<std::size_t>(right - left) * 4;
  for (std::int64_t row = top; row < bottom; ++row) {
    const auto from = (static_cast<std::size_t>(row - y) * source.width + static_cast<std::size_t>(left - x)) * 4;
    const auto to = (static_cast<std::size_t>(row) * target.width + static_cast<std::size_t>(left)) * 4;
    std::memcpy(target.rgba.data() + to, source.rgba.data() + from, rowBytes);
  }
}

// Factor 0 is refused by BlankImage, as the result would be empty.
Image ScaleNearest(const Image& image, std::uint32_t factor) {
  if (factor == 1) return image;
  Image scaled = BlankImage(std::uint64_t{image.width} * factor, std::uint64_t{image.height} * factor);
  const std::size_t outRowBytes = std::size_t{scaled.width} * 4;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::uint8_t* out = scaled.rgba.data() + std::size_t{row} * factor * outRowBytes;
    const std::uint8_t* in = image.rgba.data() + std::size_t{row} * image.width * 4;
    for (std::uint32_t col = 0; col < image.width; ++col)
      for (std::uint32_t k = 0; k < factor; ++k)
        std::memcpy(out + (std::size_t{col} * factor + k) * 4, in + col * 4, 4);
    // The loop above filled only the first output row of the block; the other factor - 1 rows are
    // copies of it.
    for (std::uint32_t k = 1; k < factor; ++k) std::memcpy(out + k * outRowBytes, out, outRowBytes);
  }
  return scaled;
}

void ApplyBackground(Image& image, const Background& background) {
  if (background.kind == Background::Kind::Transparent) return;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t col = 0; col < image.width; ++col) {
      std::uint8_t* px = image.rgba.data() + (std::size_t{row} * image.width + col) * 4;
      std::uint8_t backdrop[3] = {background.red, background.green, background.blue};
      if (background.kind == Background::Kind::Checkerboard) {
        // The top left square is light. Row 9, column 3 lies in square row 1, column 0, an odd
        // sum, so it is dark.
        const bool light = ((row / kCheckerSquare) + (col / kCheckerSquare)) % 2 == 0;
        std::fill(std::begin(backdrop), std::end(backdrop), light ? kCheckerLight : kCheckerDark);
      }
      for (int c = 0; c < 3; ++c) px[c] = Over(px[c], px[3], backdrop[c]);
      // Set last, because the three channels above are mixed with the original alpha.
      px[3] = 255;
    }
  }
}

}  // namespace vistrelle::cli
