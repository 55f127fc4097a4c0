// DecodeBitmap: the fast path for non-interlaced 8-bit RGB and RGBA. It walks
// the chunks itself, inflates the image data in one call into the output
// buffer and reverses the filters in place. Any other form, and any chunk it
// does not handle, goes to the general decoder.
#include <libdeflate.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "png_chunks.hpp"
#include "png_unfilter.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/png.hpp"

namespace vistrelle {
namespace {

using namespace detail;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: allocating it costs more than inflating a small frame.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  return decompressor.get();
}

// What the chunk walk found: the image data and an optional colour key.
struct FastChunks {
  std::uint64_t firstIdat = 0;
  std::span<const std::uint8_t> single;  // the one IDAT's data, when there is only one
  std::vector<std::uint8_t> joined;      // the IDATs' data concatenated, when there are several
  std::size_t idatCount = 0;
  std::optional<std::array<std::uint16_t, 3>> key;  // tRNS of an RGB image

  std::span<const std::uint8_t> data() const { return idatCount == 1 ? single : std::span(joined); }
};

// Walks the chunks after IHDR. Returns nothing when the file holds something
// the fast path leaves to the general decoder; throws on damage.
std::optional<FastChunks> WalkChunks(std::span<const std::uint8_t> png, const PngHeader& header) {
  FastChunks found;
  bool gama = false;
  bool idatEnded = false;
  std::uint64_t offset = kFirstChunkAfterIhdr;
  for (;;) {
    if (offset >= png.size()) throw FormatError(Layer::Png, "missing IEND chunk", offset);
    const PngChunk chunk = ReadPngChunk(png, offset);
    if (found.idatCount > 0 && chunk.type != kIDAT) idatEnded = true;
    switch (chunk.type) {
      case kIDAT:
        if (idatEnded) return std::nullopt;
        if (found.idatCount == 0) {
          found.firstIdat = offset;
          found.single = chunk.data;
        } else {
          if (found.idatCount == 1) found.joined.assign(found.single.begin(), found.single.end());
          found.joined.insert(found.joined.end(), chunk.data.begin(), chunk.data.end());
        }
        ++found.idatCount;
        break;
      case kIEND:
        if (found.idatCount == 0) throw FormatError(Layer::Png, "no IDAT chunk before IEND", offset);
        if (!chunk.data.empty()) return std::nullopt;
        return found;
      case kgAMA:
        // Recorded only to keep the chunk order rules; samples are returned as stored.
        if (gama || found.idatCount > 0 || chunk.data.size() != 4) return std::nullopt;
        if (const std::uint32_t g = LoadBE32(chunk.data.data()); g == 0 || g > kMaxChunkLength) return std::nullopt;
        gama = true;
        break;
      case ktRNS:
        if (header.colourType != 2 || found.key || found.idatCount > 0 || chunk.data.size() != 6) return std::nullopt;
        found.key = {LoadBE16(chunk.data.data()), LoadBE16(chunk.data.data() + 2), LoadBE16(chunk.data.data() + 4)};
        break;
      default:
        return std::nullopt;
    }
    offset = chunk.end();
  }
}

// Inflates `data` into exactly `size` bytes at `out`. Returns false when the
// stream holds more than the image: the standard tolerates that, and the
// general decoder, which streams, takes the file instead.
bool Inflate(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  const libdeflate_result r = libdeflate_zlib_decompress(ThreadDecompressor(), data.data(), data.size(), out, size, nullptr);
  switch (r) {
    case LIBDEFLATE_SUCCESS: return true;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return false;
    case LIBDEFLATE_SHORT_OUTPUT:
      throw FormatError(Layer::Png, "image data ends before the last scanline", offset);
    default:
      throw FormatError(Layer::Png, "damaged zlib stream in the image data (or Adler-32 mismatch)", offset);
  }
}

template <int kIn>
std::optional<Image> DecodeFast(const PngHeader& header, const FastChunks& chunks) {
  const std::size_t width = header.width;
  const std::size_t height = header.height;
  const std::size_t inStride = width * kIn + 1;
  const std::size_t outStride = width * 4;
  const std::size_t rawSize = inStride * height;
  const std::size_t outSize = outStride * height;

  // The filtered rows are inflated into the end of the output buffer and
  // reconstructed forwards; the output never overtakes unread input.
  Image image;
  image.width = header.width;
  image.height = header.height;
  image.rgba.resize(std::max(rawSize, outSize));
  std::uint8_t* const base = image.rgba.data();
  std::uint8_t* const raw = base + (image.rgba.size() - rawSize);
  if (!Inflate(chunks.data(), raw, rawSize, chunks.firstIdat)) return std::nullopt;

  std::vector<std::uint8_t> zeroRow;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = raw + y * inStride;
    std::uint8_t* out = base + y * outStride;
    const std::uint8_t filter = in[0];
    if (y == 0 && filter != 0 && filter <= 4) zeroRow.assign(outStride, 0);
    if (!UnfilterRowToRgba<kIn>(filter, in + 1, out, y == 0 ? nullptr : out - outStride, header.width,
                                zeroRow.data()))
      throw FormatError(Layer::Png, "unknown filter type " + std::to_string(filter) + " in row " + std::to_string(y),
                        chunks.firstIdat);
    if constexpr (kIn == 3) {
      for (std::size_t x = 0; x < width; ++x) out[4 * x + 3] = 255;
      if (chunks.key) {
        const auto& k = *chunks.key;
        for (std::size_t x = 0; x < width; ++x)
          if (out[4 * x] == k[0] && out[4 * x + 1] == k[1] && out[4 * x + 2] == k[2]) out[4 * x + 3] = 0;
      }
    }
  }
  image.rgba.resize(outSize);
  return image;
}

}  // namespace

Image DecodeBitmap(std::span<const std::uint8_t> png) {
  const PngHeader header = ReadPngHeader(png);
  const bool fastForm = header.bitDepth == 8 && header.interlace == 0 && (header.colourType == 6 || header.colourType == 2);
  if (!fastForm) return DecodeBitmapGeneral(png);
  const std::optional<FastChunks> chunks = WalkChunks(png, header);
  if (!chunks) return DecodeBitmapGeneral(png);
  std::optional<Image> image = header.colourType == 6 ? DecodeFast<4>(header, *chunks) : DecodeFast<3>(header, *chunks);
  if (!image) return DecodeBitmapGeneral(png);
  return std::move(*image);
}

}  // namespace vistrelle
