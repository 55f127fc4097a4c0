// EncodeFrame: the stored frame form. IHDR (8-bit RGBA, not interlaced),
// gAMA 0.45455, a single IDAT and IEND; filter None on every row and no time
// or text chunk, so equal images give equal bytes. libdeflate compresses the
// rows (no larger than zlib's level 9 did, in a fraction of its time on
// grainy art); libpng writes the chunks around them.
#include <libdeflate.h>
#include <png.h>

#include <csetjmp>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "common/error.hpp"
#include "format/png/png.hpp"
#include "format/png/png_writer.hpp"

namespace vistrelle {
namespace {

constexpr png_fixed_point kFrameGamma = 45455;
// libdeflate's levels: the fast one for every frame, the near-optimal one too
// for frames that the fast one shrinks below 1 / kDenseShare of their rows.
constexpr int kFrameLevel = 6;
constexpr int kDenseLevel = 10;
constexpr std::size_t kDenseShare = 4;

struct Output {
  std::vector<std::uint8_t>* bytes;
  bool failed = false;
};

void WriteFn(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Output*>(png_get_io_ptr(png));
  try {
    out->bytes->insert(out->bytes->end(), data, data + length);
  } catch (...) {
    out->failed = true;
    png_error(png, "out of memory");
  }
}

void FlushFn(png_structp) {}

// libpng reports failure by longjmp; nothing between the setjmp and the
// libpng calls owns a resource, so the jump skips no destructor.
bool WritePng(png_structp png, png_infop info, const Image& image, const std::uint8_t* idat, std::size_t idatSize) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA_fixed(png, info, kFrameGamma);
  png_write_info(png, info);
  // The image data is compressed already: written as chunks, with their CRCs.
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat, idatSize);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return true;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// The zlib stream of `rows` at `level` into `out` (of the bound's size); its length.
std::size_t Compress(int level, const std::uint8_t* rows, std::size_t size, std::uint8_t* out, std::size_t bound) {
  // One per frame: its tables cost little beside the frame's compression.
  const Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  const std::size_t n = libdeflate_zlib_compress(compressor.get(), rows, size, out, bound);
  // The bound holds any input.
  if (n == 0) throw std::logic_error("libdeflate overran its own bound");
  return n;
}

}  // namespace

std::vector<std::uint8_t> EncodeFrame(const Image& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    throw FormatError(Layer::Png, "cannot encode an image of " + std::to_string(image.width) + "x" +
                                      std::to_string(image.height) + " pixels");
  if (pixels > kMaxImagePixels)
    throw FormatError(Layer::Png, "image of " + std::to_string(pixels) + " pixels exceeds the limit");
  if (image.rgba.size() != pixels * 4)
    throw FormatError(Layer::Png, "image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                                      " pixels carries " + std::to_string(image.rgba.size()) + " bytes, not " +
                                      std::to_string(pixels * 4));

  // The filtered rows: a 0 (filter None) before each row's samples, fully
  // transparent pixels stored as 0,0,0,0 whatever colour they carried. Every
  // byte is written, so the buffer is not zero-filled first.
  const std::size_t stride = std::size_t{image.width} * 4;
  const std::size_t rowsSize = (stride + 1) * image.height;
  const std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[rowsSize]);
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = rows.get() + y * (stride + 1);
    const std::uint8_t* from = image.rgba.data() + y * stride;
    row[0] = 0;
    for (std::size_t x = 0; x < stride; x += 4) {
      const bool clear = from[x + 3] == 0;
      row[1 + x] = clear ? 0 : from[x];
      row[2 + x] = clear ? 0 : from[x + 1];
      row[3 + x] = clear ? 0 : from[x + 2];
      row[4 + x] = from[x + 3];
    }
  }
  // Frames that compress well (flat colour, outlines) gain from the
  // near-optimal parse, and compress quickly with it; grainy art, where the
  // fast level already beats zlib's level 9, does not.
  const std::size_t bound = libdeflate_zlib_compress_bound(nullptr, rowsSize);
  std::unique_ptr<std::uint8_t[]> idat(new std::uint8_t[bound]);
  std::size_t idatSize = Compress(kFrameLevel, rows.get(), rowsSize, idat.get(), bound);
  if (idatSize < rowsSize / kDenseShare) {
    std::unique_ptr<std::uint8_t[]> dense(new std::uint8_t[bound]);
    const std::size_t denseSize = Compress(kDenseLevel, rows.get(), rowsSize, dense.get(), bound);
    if (denseSize < idatSize) {
      idat = std::move(dense);
      idatSize = denseSize;
    }
  }

  std::vector<std::uint8_t> bytes;
  // Signature, IHDR, gAMA, the IDAT's frame and IEND.
  bytes.reserve(idatSize + 128);
  Output out{&bytes};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  png_set_write_fn(png, &out, WriteFn, FlushFn);
  const bool ok = WritePng(png, info, image, idat.get(), idatSize);
  png_destroy_write_struct(&png, &info);
  if (out.failed) throw std::bad_alloc();
  if (!ok) throw FormatError(Layer::Png, "libpng could not write the frame");
  return bytes;
}

}  // namespace vistrelle
