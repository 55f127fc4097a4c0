// DecodeBitmap: the fast path for non-interlaced 8-bit RGB and RGBA. It walks
// the chunks itself, inflates the image data in one call into the output
// buffer and reverses the filters in place. Any other form, and any chunk it
// does not handle, goes to the general decoder.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "format/png/png_chunks.hpp"
#include "format/png/png_image_data.hpp"
#include "format/png/png_unfilter.hpp"
#include "common/error.hpp"
#include "format/png/png.hpp"
#include "format/png/png_general.hpp"

namespace vistrelle {
namespace {

using namespace detail;

// What the chunk walk found: the image data and an optional colour key.
struct FastChunks {
  ImageData data;
  // The tRNS colour key of an RGB image. Only the low byte of each sample
  // counts at depth 8, as in libpng and libspng.
  std::optional<std::array<std::uint8_t, 3>> key;
};

// Walks the chunks after IHDR. Returns nothing when the file holds something
// the fast path leaves to the general decoder; throws on damage.
std::optional<FastChunks> WalkChunks(std::span<const std::uint8_t> png, const PngHeader& header) {
  FastChunks found;
  bool gama = false;
  bool idatEnded = false;
  bool handled = true;
  ForEachChunk(png, [&](const PngChunk& chunk) {
    if (found.data.count() > 0 && chunk.type != kIDAT) idatEnded = true;
    switch (chunk.type) {
      case kIHDR: return handled = chunk.offset == kIhdrOffset;
      case kIDAT:
        if (idatEnded) return handled = false;
        found.data.Add(chunk);
        return true;
      case kIEND:
        if (found.data.count() == 0) throw Error(Layer::Png, "no IDAT chunk before IEND", chunk.offset);
        return handled = chunk.data.empty();
      case kgAMA:
        // Checked only as far as the chunk order rules go; samples are returned as stored.
        if (gama || found.data.count() > 0 || chunk.data.size() != 4) return handled = false;
        if (const std::uint32_t g = LoadBE32(chunk.data.data()); g == 0 || g > kMaxChunkLength) return handled = false;
        return gama = true;
      case ktRNS:
        if (header.colourType != 2 || found.key || found.data.count() > 0 || chunk.data.size() != 6)
          return handled = false;
        found.key = {chunk.data[1], chunk.data[3], chunk.data[5]};
        return true;
      default: return handled = false;
    }
  });
  if (!handled) return std::nullopt;
  return found;
}

// The bytes DecodeFastInto works in: the filtered rows are inflated into the
// end of the buffer and reconstructed forwards into its start; the output
// never overtakes unread input.
template <int kIn>
std::size_t FastBufferSize(const PngHeader& header) {
  const std::size_t rawSize = (std::size_t{header.width} * kIn + 1) * header.height;
  return std::max(rawSize, std::size_t{header.width} * 4 * header.height);
}

template <int kIn>
void DecodeFastInto(const PngHeader& header, const FastChunks& chunks, std::uint8_t* base, std::size_t size) {
  const std::size_t width = header.width;
  const std::size_t height = header.height;
  const std::size_t inStride = width * kIn + 1;
  const std::size_t outStride = width * 4;
  const std::size_t rawSize = inStride * height;
  std::uint8_t* const raw = base + (size - rawSize);
  chunks.data.Inflate(raw, rawSize);

  std::vector<std::uint8_t> zeroRow;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = raw + y * inStride;
    std::uint8_t* out = base + y * outStride;
    const std::uint8_t filter = in[0];
    if (y == 0 && filter != 0 && filter <= 4) zeroRow.assign(outStride, 0);
    if (!UnfilterRowToRgba<kIn>(filter, in + 1, out, y == 0 ? nullptr : out - outStride, header.width, zeroRow.data()))
      throw Error(Layer::Png, "unknown filter type " + std::to_string(filter) + " in row " + std::to_string(y),
                  chunks.data.firstOffset());
    if constexpr (kIn == 3) {
      for (std::size_t x = 0; x < width; ++x) out[4 * x + 3] = 255;
      if (chunks.key) {
        const auto& k = *chunks.key;
        for (std::size_t x = 0; x < width; ++x)
          if (out[4 * x] == k[0] && out[4 * x + 1] == k[1] && out[4 * x + 2] == k[2]) out[4 * x + 3] = 0;
      }
    }
  }
}

template <int kIn>
Image DecodeFast(const PngHeader& header, const FastChunks& chunks) {
  Image image;
  image.width = header.width;
  image.height = header.height;
  image.rgba.resize(FastBufferSize<kIn>(header));
  DecodeFastInto<kIn>(header, chunks, image.rgba.data(), image.rgba.size());
  image.rgba.resize(std::size_t{header.width} * 4 * header.height);
  return image;
}

template <int kIn>
void DecodeFastInto(const PngHeader& header, const FastChunks& chunks,
                    const std::function<std::uint8_t*(std::size_t)>& buffer) {
  const std::size_t size = FastBufferSize<kIn>(header);
  DecodeFastInto<kIn>(header, chunks, buffer(size), size);
}

}  // namespace

Image DecodeBitmap(std::span<const std::uint8_t> png) {
  const PngHeader header = ReadPngHeader(png);
  const bool fastForm =
      header.bitDepth == 8 && header.interlace == 0 && (header.colourType == 6 || header.colourType == 2);
  if (!fastForm) return DecodeBitmapGeneral(png);
  const std::optional<FastChunks> chunks = WalkChunks(png, header);
  if (!chunks) return DecodeBitmapGeneral(png);
  return header.colourType == 6 ? DecodeFast<4>(header, *chunks) : DecodeFast<3>(header, *chunks);
}

ImageSize DecodeBitmapInto(std::span<const std::uint8_t> png, const std::function<std::uint8_t*(std::size_t)>& buffer) {
  const PngHeader header = ReadPngHeader(png);
  const bool fastForm =
      header.bitDepth == 8 && header.interlace == 0 && (header.colourType == 6 || header.colourType == 2);
  const std::optional<FastChunks> chunks = fastForm ? WalkChunks(png, header) : std::nullopt;
  if (!chunks) {
    // Other forms are rare: decoded as usual, then copied.
    const Image image = DecodeBitmapGeneral(png);
    std::copy(image.rgba.begin(), image.rgba.end(), buffer(image.rgba.size()));
    return {image.width, image.height};
  }
  if (header.colourType == 6)
    DecodeFastInto<4>(header, *chunks, buffer);
  else
    DecodeFastInto<3>(header, *chunks, buffer);
  return {header.width, header.height};
}

}  // namespace vistrelle
