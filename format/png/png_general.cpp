// DecodeBitmapGeneral: every standard PNG form through libspng, as 8-bit
// straight RGBA with the stored samples (no gamma). 16-bit samples keep their
// high byte, as SPNG_FMT_RGBA8 does. The chunk layout through IEND (bounds,
// CRCs, a missing IEND) and the zlib stream are checked first the way the fast
// path checks them: libspng stops inflating once it has the last scanline and
// so misses a stream that is damaged or cut short after it. That check
// inflates the image data anyway, so libspng is handed the result in stored
// blocks rather than inflating it again; then it checks the chunks' content,
// reverses the filters and converts the samples.
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "format/png/png_chunks.hpp"
#include "format/png/png_image_data.hpp"
#include "common/error.hpp"
#include "format/png/png.hpp"
#include "format/png/png_general.hpp"

namespace vistrelle {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};

// What libspng reads: the file itself, or the file with its image data
// already inflated and stored again uncompressed (see Reframed).
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  std::optional<std::size_t> shortReadAt;
  // Where the stored image data lies in `bytes` and where the IDAT chunks
  // lay in the file, so that a position maps back to the file.
  std::size_t storedBegin = 0, storedEnd = 0;
  std::size_t idatBegin = 0, idatEnd = 0;
  bool reframed = false;

  std::size_t InFile(std::size_t at) const noexcept {
    if (!reframed || at < storedBegin) return at;
    if (at < storedEnd) return idatBegin;
    return at - storedEnd + idatEnd;
  }
};

int ReadFn(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto* reader = static_cast<Reader*>(user);
  if (reader->bytes.size() - reader->position < length) {
    reader->shortReadAt = reader->position;
    return SPNG_IO_EOF;
  }
  std::memcpy(dest, reader->bytes.data() + reader->position, length);
  reader->position += length;
  return 0;
}

// Deflate's stored blocks hold at most this many bytes each.
constexpr std::size_t kStoredBlock = 65535;

// The file with its IDAT chunks replaced by one IDAT whose zlib stream holds
// the image data in stored blocks, inflated here with libdeflate in the same
// pass that checks the stream. libspng then copies the scanlines instead of
// inflating them a second time with zlib (its CRC and Adler-32 checks are
// off: both were made on the file). Nothing when the IDATs do not follow one
// another (libspng refuses that file as it is).
struct Reframed {
  std::vector<std::uint8_t> bytes;
  std::size_t storedBegin = 0, storedEnd = 0;
};

std::optional<Reframed> Reframe(std::span<const std::uint8_t> png, const detail::ImageData& data, std::size_t rawSize,
                                std::size_t idatBegin, std::size_t idatEnd) {
  const std::size_t blocks = std::max<std::size_t>(1, (rawSize + kStoredBlock - 1) / kStoredBlock);
  const std::size_t zlibSize = 2 + 5 * blocks + rawSize + 4;
  if (zlibSize > detail::kMaxChunkLength) return std::nullopt;
  Reframed out;
  out.storedBegin = idatBegin;
  out.storedEnd = idatBegin + detail::kChunkOverhead + zlibSize;
  out.bytes.resize(out.storedEnd + (png.size() - idatEnd));
  std::uint8_t* const b = out.bytes.data();
  std::memcpy(b, png.data(), idatBegin);
  std::memcpy(b + out.storedEnd, png.data() + idatEnd, png.size() - idatEnd);
  std::uint8_t* const chunk = b + idatBegin;
  detail::StoreBE32(chunk, static_cast<std::uint32_t>(zlibSize));
  detail::StoreBE32(chunk + 4, detail::kIDAT);
  std::uint8_t* const z = chunk + 8;
  // The image data is inflated behind the block headers' room and moved
  // forward block by block; a block never lands on data not yet moved.
  std::uint8_t* const raw = z + 2 + 5 * blocks;
  data.Inflate(raw, rawSize);
  z[0] = 0x78;  // deflate, 32 KiB window
  z[1] = 0x01;  // no dictionary, fastest; (0x78 << 8 | 0x01) % 31 == 0
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t length = std::min(kStoredBlock, rawSize - k * kStoredBlock);
    std::uint8_t* const header = z + 2 + k * (kStoredBlock + 5);
    std::memmove(header + 5, raw + k * kStoredBlock, length);
    header[0] = k + 1 == blocks ? 1 : 0;  // BFINAL, stored
    header[1] = static_cast<std::uint8_t>(length);
    header[2] = static_cast<std::uint8_t>(length >> 8);
    header[3] = static_cast<std::uint8_t>(~length);
    header[4] = static_cast<std::uint8_t>(~length >> 8);
  }
  // The Adler-32 and the chunk's CRC are not checked again: zero.
  std::memset(z + zlibSize - 4, 0, 8);
  return out;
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
  if (reader.shortReadAt) return detail::ChunkOffsetAt(png, reader.InFile(*reader.shortReadAt));
  return detail::ChunkOffsetAt(png, reader.InFile(reader.position == 0 ? 0 : reader.position - 1));
}

}  // namespace

Image DecodeBitmapGeneral(std::span<const std::uint8_t> png) {
  const detail::PngHeader header = detail::ReadPngHeader(png);
  // The layout and the image data first, checked as the fast path checks them.
  detail::ImageData data;
  std::size_t idatBegin = 0, idatEnd = 0;
  bool idatsFollowOneAnother = true;
  detail::ForEachChunk(png, [&](const detail::PngChunk& chunk) {
    if (chunk.type == detail::kIDAT) {
      if (data.count() == 0) idatBegin = chunk.offset;
      if (data.count() > 0 && chunk.offset != idatEnd) idatsFollowOneAnother = false;
      idatEnd = chunk.end();
      data.Add(chunk);
    }
    return true;
  });
  Reader reader;
  reader.bytes = png;
  std::optional<Reframed> reframed;
  if (data.count() > 0) {
    const std::size_t rawSize = detail::ImageDataSize(header);
    if (idatsFollowOneAnother) reframed = Reframe(png, data, rawSize, idatBegin, idatEnd);
    if (reframed) {
      reader.bytes = reframed->bytes;
      reader.reframed = true;
      reader.storedBegin = reframed->storedBegin;
      reader.storedEnd = reframed->storedEnd;
      reader.idatBegin = idatBegin;
      reader.idatEnd = idatEnd;
    } else {
      std::vector<std::uint8_t> raw(rawSize);
      data.Inflate(raw.data(), raw.size());
    }
  }

  // Every CRC and the Adler-32 have been checked above, so libspng need not
  // compute them again.
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!ctx) throw std::bad_alloc();
  const auto refuse = [&](int code, const char* what) {
    throw Error(Layer::Png, std::string(what) + ": " + spng_strerror(code), RefusalOffset(png, reader, code));
  };
  const auto check = [&](int code, const char* what) {
    if (code != 0) refuse(code, what);
  };
  check(spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE), "setting up the decoder");
  check(spng_set_image_limits(ctx.get(), header.width, header.height), "setting up the decoder");
  check(spng_set_chunk_limits(ctx.get(), reader.bytes.size(), kChunkCacheLimit), "setting up the decoder");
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
