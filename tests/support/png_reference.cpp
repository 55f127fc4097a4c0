/*
 * Uses libpng in both directions: to encode computed test images in a requested PNG form, and to
 * decode PNG bytes to 8-bit RGBA as a reference. WriteTestPng packs the samples into rows exactly
 * as PNG stores them, then Write sets the header and optional chunks and lets libpng encode
 * through a callback into a vector. ReferenceDecode feeds libpng from a span and Read sets up the
 * conversions. libpng reports errors by longjmp, so the public functions own the vectors and
 * libpng structures, while Write and Read hold the setjmp and only borrow them.
 */
#include "png_reference.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace vistrelle::test {
namespace {

// Mixes the coordinates into a value that depends on nothing else, so the same form gives the same
// samples on each run.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  std::uint32_t h = x * 0x9e3779b1u ^ y * 0x85ebca77u ^ c * 0xc2b2ae3du;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  return h ^ (h >> 13);
}

int Channels(PngColour colour) {
  switch (colour) {
    case PngColour::Grey:
    case PngColour::Palette: return 1;
    case PngColour::GreyAlpha: return 2;
    case PngColour::Rgb: return 3;
    case PngColour::Rgba: return 4;
  }
  return 0;
}

// Sample c of pixel (x, y): smooth areas (where the filters pay off) and
// noisy ones; alpha sweeps through every value, 0 included.
std::uint32_t Sample(const PngForm& form, std::uint32_t x, std::uint32_t y, int c) {
  const std::uint32_t max = (1u << form.bitDepth) - 1;
  const bool alpha = (form.colour == PngColour::Rgba && c == 3) || (form.colour == PngColour::GreyAlpha && c == 1);
  // Scales 0..255 to the sample's range: at 16 bits, pixel (1, 0) gives 7 * 65535 / 255 = 1799.
  if (alpha) return ((x * 7 + y * 11) % 256) * max / 255;
  if (form.colour == PngColour::Palette) return Hash(x / 3, y / 3, 0) % (max + 1);
  const auto uc = static_cast<std::uint32_t>(c);
  // The factor keeps the slope visible at each depth: 1 at 1 bit, 4 at 8 bits, 1024 at 16 bits.
  // Sums beyond the range wrap through the final mask.
  const std::uint32_t smooth = (x * (3 + uc) + y * (5 + 2 * uc)) * (max / 64 + 1);
  // Noise fills alternate cells of 6 by 4 pixels: x = 0 to 5 in the top row is smooth, x = 6 to 11
  // is noisy.
  const std::uint32_t noise = ((x / 6 + y / 4) % 2 != 0) ? Hash(x, y, uc) : 0;
  return (smooth + noise) & max;
}

struct WriteTarget {
  std::vector<std::uint8_t>* bytes;
};

void WriteFn(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<WriteTarget*>(png_get_io_ptr(png));
  out->bytes->insert(out->bytes->end(), data, data + length);
}
// An empty callback is passed because a null one would select libpng's default flush, which treats
// the io pointer as a FILE*.
void FlushFn(png_structp) {}

// Filled in by Write but owned by its caller: locals of the function that calls setjmp may be
// indeterminate after a longjmp if they were changed in between.
struct Extras {
  png_color palette[256];
  png_byte paletteAlpha[256];
  png_color_16 key;
  png_text text[1];
  png_unknown_chunk unknown[1];
};

// Only POD locals between setjmp and the libpng calls.
bool Write(png_structp png, png_infop info, const PngForm& form, png_bytepp rows, Extras& x) {
  // The direct call returns 0 and goes on; a libpng error in a later call jumps back here with a
  // nonzero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, form.width, form.height, form.bitDepth, static_cast<int>(form.colour),
               form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Zero entries also serves below as the sign that the form has no palette.
  const int entries = form.colour == PngColour::Palette ? 1 << form.bitDepth : 0;
  if (entries > 0) {
    for (int i = 0; i < entries; ++i) {
      const auto u = static_cast<std::uint32_t>(i);
      x.palette[i] = {static_cast<png_byte>(Hash(u, 1, 0)), static_cast<png_byte>(Hash(u, 2, 0)),
                      static_cast<png_byte>(Hash(u, 3, 0))};
      // The cast wraps modulo 256, so entry 7 gets 259 - 256 = 3. As 37 is odd, all 256 entries
      // would get different alphas.
      x.paletteAlpha[i] = static_cast<png_byte>(i * 37);
    }
    png_set_PLTE(png, info, x.palette, entries);
  }
  if (form.transparency) {
    if (entries > 0) {
      // Fewer alphas than entries: the rest stay opaque.
      png_set_tRNS(png, info, x.paletteAlpha, entries > 2 ? entries - 1 : 1, nullptr);
    } else {
      // The key is the colour of pixel (1, 0).
      x.key = {};
      // Channel 0 is the grey value or the red one, depending on the colour type, so one sample
      // serves both fields.
      x.key.gray = x.key.red = static_cast<png_uint_16>(Sample(form, 1, 0, 0));
      x.key.green = static_cast<png_uint_16>(Sample(form, 1, 0, 1));
      x.key.blue = static_cast<png_uint_16>(Sample(form, 1, 0, 2));
      png_set_tRNS(png, info, nullptr, 0, &x.key);
    }
  }
  if (form.extraChunks) {
    png_set_gAMA_fixed(png, info, 100000);
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    x.text[0] = {};
    x.text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    x.text[0].key = const_cast<png_charp>("Comment");
    x.text[0].text = const_cast<png_charp>("test image");
    png_set_text(png, info, x.text, 1);
    x.unknown[0] = {};
    // Copies the four letters and the terminating zero. The lower-case first letter marks the
    // chunk as ancillary, so a decoder that does not know it may skip it.
    std::memcpy(x.unknown[0].name, "vsTe", 5);
    x.unknown[0].data = x.paletteAlpha;
    x.unknown[0].size = 9;
    x.unknown[0].location = PNG_AFTER_IDAT;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, x.unknown, 1);
  }
  png_set_filter(png, 0, form.filters);
  if (form.severalIdats) png_set_compression_buffer_size(png, 64);
  png_set_rows(png, info, rows);
  // No transform is needed, since the rows already hold packed low depths and big-endian 16-bit
  // samples.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

struct ReadSource {
  std::span<const std::uint8_t> png;
  std::size_t position = 0;
};

void ReadFn(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<ReadSource*>(png_get_io_ptr(png));
  // Compares with what is left, which cannot overflow because position never exceeds the size.
  // png_error does not return; it jumps to the setjmp in Read.
  if (in->png.size() - in->position < length) png_error(png, "read past the end");
  std::memcpy(data, in->png.data() + in->position, length);
  in->position += length;
}

bool Read(png_structp png, png_infop info, Image& image, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  // The conversions have to be requested before png_read_update_info, which works out the
  // resulting row format. The check after it therefore sees the converted channels and depth, not
  // those in the file.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8) return false;
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  rows.resize(image.height);
  // The rows point into image.rgba, so the vector must have its final size before this and must
  // not be resized until reading is done.
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = image.rgba.data() + y * image.width * 4;
  png_read_image(png, rows.data());
  // Reads on to the IEND chunk, so data cut off after the last image row is refused as well.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> WriteTestPng(const PngForm& form) {
  const int channels = Channels(form.colour);
  const std::size_t bitsPerRow = std::size_t{form.width} * static_cast<std::size_t>(channels * form.bitDepth);
  // Rows are padded to whole bytes: 37 pixels of 1 bit take 5 bytes.
  const std::size_t rowBytes = (bitsPerRow + 7) / 8;
  std::vector<std::uint8_t> samples(rowBytes * form.height, 0);
  for (std::uint32_t y = 0; y < form.height; ++y) {
    std::uint8_t* row = samples.data() + y * rowBytes;
    std::size_t bit = 0;
    for (std::uint32_t x = 0; x < form.width; ++x) {
      // With a colour key, every seventh pixel takes the key's colour and
      // another one a colour off by one in the lowest bit (which must stay
      // opaque, also at 16 bits where the high bytes then agree).
      const std::uint32_t k = form.transparency && form.colour != PngColour::Palette ? (x * 3 + y) % 7 : 7;
      for (int c = 0; c < channels; ++c, bit += static_cast<std::size_t>(form.bitDepth)) {
        // With k = 0 the pixel takes the key's colour, as at (0, 0); with k = 1 the lowest bit of
        // each channel is flipped, as at (5, 0), where 15 % 7 = 1.
        const std::uint32_t v = k < 2 ? Sample(form, 1, 0, c) ^ k : Sample(form, x, y, c);
        if (form.bitDepth == 16) {
          row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
        } else {
          // Packs from the high bits down: at depth 2 the second sample has bit = 2 and shifts by
          // 8 - 2 - 2 = 4. The OR relies on the buffer starting at zero.
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - form.bitDepth - static_cast<int>(bit % 8)));
        }
      }
    }
  }
  std::vector<png_bytep> rows(form.height);
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = samples.data() + y * rowBytes;

  std::vector<std::uint8_t> bytes;
  WriteTarget target{&bytes};
  Extras extras{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &target, WriteFn, FlushFn);
  const bool ok = Write(png, info, form, rows.data(), extras);
  png_destroy_write_struct(&png, &info);
  // Drops a partly written file, so an empty result means that libpng failed.
  if (!ok) bytes.clear();
  return bytes;
}

bool ReferenceDecode(std::span<const std::uint8_t> png, Image& image) {
  ReadSource source{png};
  std::vector<png_bytep> rows;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_set_read_fn(p, &source, ReadFn);
  const bool ok = Read(p, info, image, rows);
  png_destroy_read_struct(&p, &info, nullptr);
  // Read may have sized the image before the error, so it is reset as a whole.
  if (!ok) image = Image{};
  return ok;
}

}  // namespace vistrelle::test
