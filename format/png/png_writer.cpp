// EncodeFrame: the stored frame form. IHDR (8-bit RGBA, not interlaced),
// gAMA 0.45455, a single IDAT and IEND; filter None on every row and no time
// or text chunk, so equal images give equal bytes. libdeflate compresses the
// rows (no larger than zlib's level 9 did, in a fraction of its time on
// grainy art); libpng writes the chunks around them.
//
// EncodeImage: the same chunks, the rows deflated in bands on several threads.
// Each band is a zlib deflate of its rows primed with the last 32 KiB of the
// rows before (so a band starts with the history a single stream would have),
// ended by a sync flush (an empty stored block, which leaves the stream on a
// byte boundary and not final); the last ends the stream. Concatenated after
// one zlib header and followed by the Adler-32 of all rows (combined from the
// bands'), they are one standard zlib stream.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "common/error.hpp"
#include "common/work_pool.hpp"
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
// EncodeImage's bands: about this many bytes of rows each, compressed at
// zlib's default level (near libdeflate's fast level in size).
constexpr std::size_t kBandBytes = std::size_t{4} << 20;
constexpr int kBandLevel = 6;
constexpr std::size_t kWindow = std::size_t{32} << 10;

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
  if (n == 0) throw Error(Layer::Png, "libdeflate overran its own bound");
  return n;
}

void RequireEncodable(const Image& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    throw Error(Layer::Png, "cannot encode an image of " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " pixels");
  if (pixels > kMaxImagePixels)
    throw Error(Layer::Png, "image of " + std::to_string(pixels) + " pixels exceeds the limit");
  if (image.rgba.size() != pixels * 4)
    throw Error(Layer::Png, "image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                                " pixels carries " + std::to_string(image.rgba.size()) + " bytes, not " +
                                std::to_string(pixels * 4));
}

// Rows [from, to) filtered into `rows` (the whole image's): a 0 (filter None)
// before each row's samples, fully transparent pixels stored as 0,0,0,0
// whatever colour they carried. Every byte is written, so the buffer is not
// zero-filled first.
void FilterRows(const Image& image, std::size_t from, std::size_t to, std::uint8_t* rows) {
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::size_t y = from; y < to; ++y) {
    std::uint8_t* row = rows + y * (stride + 1);
    const std::uint8_t* in = image.rgba.data() + y * stride;
    row[0] = 0;
    for (std::size_t x = 0; x < stride; x += 4) {
      const bool clear = in[x + 3] == 0;
      row[1 + x] = clear ? 0 : in[x];
      row[2 + x] = clear ? 0 : in[x + 1];
      row[3 + x] = clear ? 0 : in[x + 2];
      row[4 + x] = in[x + 3];
    }
  }
}

// Signature, IHDR, gAMA, the IDAT holding `idat` and IEND.
std::vector<std::uint8_t> PngAround(const Image& image, const std::uint8_t* idat, std::size_t idatSize) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(idatSize + 128);
  Output out{&bytes};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  png_set_write_fn(png, &out, WriteFn, FlushFn);
  const bool ok = WritePng(png, info, image, idat, idatSize);
  png_destroy_write_struct(&png, &info);
  if (out.failed) throw std::bad_alloc();
  if (!ok) throw Error(Layer::Png, "libpng could not write the frame");
  return bytes;
}

// One band's raw deflate data: `rows` primed with `history`, ended by a sync
// flush, or by the end of the stream for the last band.
std::vector<std::uint8_t> DeflateBand(std::span<const std::uint8_t> history, std::span<const std::uint8_t> rows,
                                      bool last) {
  z_stream z{};
  if (deflateInit2(&z, kBandLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  if (!history.empty() && deflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size())) != Z_OK)
    throw Error(Layer::Png, "zlib refused a dictionary");
  // The bound of a finished stream, and room for the flush's empty block.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(rows.size())) + 16);
  z.next_in = const_cast<Bytef*>(rows.data());
  z.next_out = out.data();
  std::size_t left = rows.size();
  int status = Z_OK;
  do {
    // zlib counts in 32 bits: the input goes in in slices.
    const auto slice = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    z.avail_in = slice;
    left -= slice;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - z.total_out, 1u << 30));
    status = deflate(&z, left > 0 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status == Z_STREAM_ERROR || z.avail_in != 0) throw Error(Layer::Png, "zlib overran its own bound");
  } while (left > 0);
  if (last ? status != Z_STREAM_END : z.avail_out == 0) throw Error(Layer::Png, "zlib overran its own bound");
  out.resize(z.total_out);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeFrame(const Image& image) {
  RequireEncodable(image);
  const std::size_t stride = std::size_t{image.width} * 4;
  const std::size_t rowsSize = (stride + 1) * image.height;
  const std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[rowsSize]);
  FilterRows(image, 0, image.height, rows.get());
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
  return PngAround(image, idat.get(), idatSize);
}

std::vector<std::uint8_t> EncodeImage(const Image& image, unsigned threads) {
  RequireEncodable(image);
  const std::size_t rowBytes = std::size_t{image.width} * 4 + 1;
  const std::size_t rowsSize = rowBytes * image.height;
  const std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[rowsSize]);
  const std::size_t bandRows = std::max<std::size_t>(1, kBandBytes / rowBytes);
  const std::size_t bands = (image.height + bandRows - 1) / bandRows;
  const auto bandBegin = [&](std::size_t b) { return std::min<std::size_t>(b * bandRows, image.height) * rowBytes; };
  std::vector<std::vector<std::uint8_t>> deflated(bands);
  std::vector<uLong> adlers(bands);
  // All rows first: each band's history lies in the band before.
  ForEachIndex(bands, threads, [&](std::size_t b) {
    FilterRows(image, b * bandRows, std::min<std::size_t>((b + 1) * bandRows, image.height), rows.get());
  });
  ForEachIndex(bands, threads, [&](std::size_t b) {
    const std::size_t from = bandBegin(b);
    const std::size_t to = bandBegin(b + 1);
    const std::span<const std::uint8_t> band(rows.get() + from, to - from);
    const std::size_t historyFrom = from - std::min(from, kWindow);
    deflated[b] =
        DeflateBand(std::span<const std::uint8_t>(rows.get() + historyFrom, from - historyFrom), band, b + 1 == bands);
    adlers[b] = adler32_z(adler32_z(0, nullptr, 0), band.data(), band.size());
  });
  uLong adler = adlers[0];
  std::size_t idatSize = 2 + 4;
  for (std::size_t b = 0; b < bands; ++b) {
    if (b > 0) adler = adler32_combine(adler, adlers[b], static_cast<z_off_t>(bandBegin(b + 1) - bandBegin(b)));
    idatSize += deflated[b].size();
  }
  std::vector<std::uint8_t> idat;
  idat.reserve(idatSize);
  // Deflate with a 32 KiB window, default level, no preset dictionary.
  idat.push_back(0x78);
  idat.push_back(0x9C);
  for (std::vector<std::uint8_t>& d : deflated) {
    idat.insert(idat.end(), d.begin(), d.end());
    std::vector<std::uint8_t>().swap(d);
  }
  for (int shift = 24; shift >= 0; shift -= 8) idat.push_back(static_cast<std::uint8_t>(adler >> shift));
  return PngAround(image, idat.data(), idat.size());
}

}  // namespace vistrelle
