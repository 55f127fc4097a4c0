// EncodeFrame: the stored frame form through libpng. IHDR (8-bit RGBA, not
// interlaced), gAMA 0.45455, a single IDAT and IEND; filter None on every row,
// compression level 9, and no time or text chunk, so equal images give equal
// bytes.
#include <libdeflate.h>
#include <png.h>

#include <csetjmp>
#include <new>
#include <string>

#include "vistrelle/error.hpp"
#include "vistrelle/png.hpp"
#include "vistrelle/frame_encoder.hpp"

namespace vistrelle {
namespace {

constexpr png_fixed_point kFrameGamma = 45455;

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
bool WritePng(png_structp png, png_infop info, const Image& image, png_bytepp rows, std::size_t zbuffer) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA_fixed(png, info, kFrameGamma);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  // A buffer that holds the whole zlib stream, so libpng writes one IDAT.
  png_set_compression_buffer_size(png, zbuffer);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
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

  // Fully transparent pixels are stored as 0,0,0,0 whatever colour they carried.
  std::vector<std::uint8_t> samples(image.rgba);
  for (std::size_t i = 0; i < samples.size(); i += 4)
    if (samples[i + 3] == 0) samples[i] = samples[i + 1] = samples[i + 2] = 0;
  const std::size_t stride = std::size_t{image.width} * 4;
  std::vector<png_bytep> rows(image.height);
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = samples.data() + y * stride;
  // Worst case of the zlib stream over the filtered rows (one filter byte each).
  const std::size_t zbuffer = libdeflate_zlib_compress_bound(nullptr, samples.size() + image.height);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(zbuffer + 128);
  Output out{&bytes};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  png_set_write_fn(png, &out, WriteFn, FlushFn);
  const bool ok = WritePng(png, info, image, rows.data(), zbuffer);
  png_destroy_write_struct(&png, &info);
  if (out.failed) throw std::bad_alloc();
  if (!ok) throw FormatError(Layer::Png, "libpng could not encode the frame");
  return bytes;
}

}  // namespace vistrelle
