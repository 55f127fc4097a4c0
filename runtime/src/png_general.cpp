// DecodeBitmapGeneral: every standard PNG form through libspng, as 8-bit
// straight RGBA with the stored samples (no gamma). 16-bit samples keep their
// high byte, as SPNG_FMT_RGBA8 does. The chunk layout through IEND (bounds,
// CRCs, a missing IEND) and the zlib stream are checked first the way the fast
// path checks them: libspng stops inflating once it has the last scanline and
// so misses a stream that is damaged or cut short after it. Then libspng
// checks the chunks' content and decodes.
#include <spng.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "png_chunks.hpp"
#include "png_image_data.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/png.hpp"
#include "vistrelle/detail/png_general.hpp"

namespace vistrelle {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};

// The input as a stream, so that a refusal can name the chunk libspng was
// reading: the one that holds the last byte it took, or the one it could not
// read to the end.
struct Reader {
  std::span<const std::uint8_t> png;
  std::size_t position = 0;
  std::optional<std::size_t> shortReadAt;
};

int ReadFn(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto* reader = static_cast<Reader*>(user);
  if (reader->png.size() - reader->position < length) {
    reader->shortReadAt = reader->position;
    return SPNG_IO_EOF;
  }
  std::memcpy(dest, reader->png.data() + reader->position, length);
  reader->position += length;
  return 0;
}

// Chunks that libspng keeps in memory (text, profiles, unknown chunks) are
// bounded by the input's size and this cache limit.
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

// Damaged image data is reported at the first IDAT, where its stream starts,
// as the fast path does; everything else at the chunk being read.
std::uint64_t RefusalOffset(std::span<const std::uint8_t> png, const Reader& reader, int code) {
  switch (code) {
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
    case SPNG_EFILTER: return detail::FirstChunkOffset(png, detail::kIDAT);
    default: break;
  }
  if (reader.shortReadAt) return detail::ChunkOffsetAt(png, *reader.shortReadAt);
  return detail::ChunkOffsetAt(png, reader.position == 0 ? 0 : reader.position - 1);
}

}  // namespace

Image DecodeBitmapGeneral(std::span<const std::uint8_t> png) {
  const detail::PngHeader header = detail::ReadPngHeader(png);
  // The layout and the image data first, checked as the fast path checks them.
  detail::ImageData data;
  detail::ForEachChunk(png, [&](const detail::PngChunk& chunk) {
    if (chunk.type == detail::kIDAT) data.Add(chunk);
    return true;
  });
  if (data.count() > 0) {
    std::vector<std::uint8_t> raw(detail::ImageDataSize(header));
    data.Inflate(raw.data(), raw.size());
  }

  // Every CRC and the Adler-32 have been checked above, so libspng need not
  // compute them again (they are an eighth of its time).
  Reader reader;
  reader.png = png;
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!ctx) throw std::bad_alloc();
  const auto refuse = [&](int code, const char* what) {
    throw FormatError(Layer::Png, std::string(what) + ": " + spng_strerror(code), RefusalOffset(png, reader, code));
  };
  const auto check = [&](int code, const char* what) {
    if (code != 0) refuse(code, what);
  };
  check(spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE), "setting up the decoder");
  check(spng_set_image_limits(ctx.get(), header.width, header.height), "setting up the decoder");
  check(spng_set_chunk_limits(ctx.get(), png.size(), kChunkCacheLimit), "setting up the decoder");
  check(spng_set_png_stream(ctx.get(), ReadFn, &reader), "setting up the decoder");

  std::size_t size = 0;
  check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size), "reading the header");
  Image image;
  image.width = header.width;
  image.height = header.height;
  if (size != std::size_t{header.width} * header.height * 4) refuse(SPNG_EINTERNAL, "unexpected image size");
  image.rgba.resize(size);
  check(spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), "decoding the image");
  check(spng_decode_chunks(ctx.get()), "reading the chunks after the image");
  return image;
}

}  // namespace vistrelle
