#include "render/webp_animation.hpp"

#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <string>

#if VISTRELLE_HAVE_WEBP
#include <webp/encode.h>
#endif

namespace vistrelle::cli {

#if VISTRELLE_HAVE_WEBP

bool WebPAvailable() noexcept { return true; }

// The file is laid out here rather than by libwebp's muxer, whose frame list
// is walked to its end on every push (100,000 frames took most of a minute):
// RIFF, VP8X, ANIM, then one ANMF chunk per frame, appended as it comes.
struct WebPAnimation::Encoder {
  WebPConfig config{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;  // some frame uses its alpha channel
  bool finished = false;
  std::vector<std::uint8_t> frames;  // the ANMF chunks
};

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("WebP encoder: " + what); }

constexpr std::size_t kMaxFileBytes = 0xFFFF'FFFFu - 8;

// One frame as a still lossless image: the bitstream of an ANMF chunk.
std::vector<std::uint8_t> EncodeStill(const Image& frame, const WebPConfig& config) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) Fail("library version mismatch");
  picture.use_argb = 1;
  picture.width = static_cast<int>(frame.width);
  picture.height = static_cast<int>(frame.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPPictureImportRGBA(&picture, frame.rgba.data(), static_cast<int>(frame.width * 4)) &&
                  WebPEncode(&config, &picture);
  const int error = picture.error_code;
  WebPPictureFree(&picture);
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) Fail("cannot encode a frame (error " + std::to_string(error) + ")");
  return bytes;
}

void Put24(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 24; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put24(out, v);
  out.push_back(static_cast<std::uint8_t>(v >> 24));
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The image chunks (ALPH, VP8, VP8L) of a still WebP file, as they go into an
// ANMF chunk, and whether the image uses its alpha channel.
std::span<const std::uint8_t> ImageChunks(const std::vector<std::uint8_t>& still, bool& alpha) {
  if (still.size() < 12 || std::memcmp(still.data(), "RIFF", 4) != 0 || std::memcmp(still.data() + 8, "WEBP", 4) != 0)
    Fail("the encoder gave no WebP file");
  std::size_t first = 0, end = 0;
  for (std::size_t at = 12; at + 8 <= still.size();) {
    const std::uint32_t size = Load32(still.data() + at + 4);
    const std::size_t next = at + 8 + size + (size & 1);
    if (next > still.size()) Fail("the encoder gave a damaged WebP file");
    const std::string_view tag(reinterpret_cast<const char*>(still.data() + at), 4);
    if (tag == "ALPH" || tag == "VP8 " || tag == "VP8L") {
      if (end == 0) first = at;
      end = next;
      // VP8L: after its signature byte, bit 28 of the header word says alpha is used.
      if (tag == "ALPH" || (tag == "VP8L" && size >= 5 && (Load32(still.data() + at + 9) >> 28 & 1) != 0)) alpha = true;
    }
    at = next;
  }
  if (end == 0) Fail("the encoder gave a WebP file without an image");
  return std::span(still).subspan(first, end - first);
}

}  // namespace

WebPAnimation::WebPAnimation(std::uint32_t width, std::uint32_t height) : encoder_(std::make_unique<Encoder>()) {
  if (width == 0 || height == 0 || width > kWebPMaxSide || height > kWebPMaxSide)
    throw std::runtime_error("a WebP canvas of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is empty or too large (at most " + std::to_string(kWebPMaxSide) + " per side)");
  Encoder& e = *encoder_;
  if (!WebPConfigInit(&e.config)) Fail("library version mismatch");
  e.config.lossless = 1;
  e.config.exact = 1;  // keep the colour under transparent pixels as given
  // Low effort: for the default clip this is 3x faster than the library's
  // defaults at 1.2x the size, and a preview is made to be looked at once.
  e.config.quality = 0;
  e.config.method = 2;
  e.config.thread_level = 1;
  if (!WebPValidateConfig(&e.config)) Fail("invalid configuration");
  e.width = width;
  e.height = height;
}

WebPAnimation::~WebPAnimation() = default;

std::vector<std::uint8_t> WebPAnimation::Encode(const Image& frame) const {
  const Encoder& e = *encoder_;
  if (frame.width != e.width || frame.height != e.height) throw std::logic_error("frame size differs from the canvas");
  return EncodeStill(frame, e.config);
}

void WebPAnimation::AddEncoded(const std::vector<std::uint8_t>& still, std::uint32_t durationMs) {
  Encoder& e = *encoder_;
  if (e.finished) throw std::logic_error("WebPAnimation::Add after Finish");
  if (durationMs == 0 || durationMs > kWebPMaxDurationMs)
    throw std::runtime_error("a frame duration of " + std::to_string(durationMs) + " ms cannot be stored");
  const std::span<const std::uint8_t> image = ImageChunks(still, e.alpha);
  // A RIFF file counts its size in 32 bits.
  if (e.frames.size() + image.size() + 64 > kMaxFileBytes) Fail("the animation would pass 4 GiB");
  PutTag(e.frames, "ANMF");
  Put32(e.frames, static_cast<std::uint32_t>(16 + image.size()));
  Put24(e.frames, 0);  // X / 2
  Put24(e.frames, 0);  // Y / 2
  Put24(e.frames, e.width - 1);
  Put24(e.frames, e.height - 1);
  Put24(e.frames, durationMs);
  // Each frame covers the whole canvas and replaces what was there: no
  // blending (bit 1), no disposal (bit 0).
  e.frames.push_back(0x02);
  e.frames.insert(e.frames.end(), image.begin(), image.end());
}

std::vector<std::uint8_t> WebPAnimation::Finish() {
  Encoder& e = *encoder_;
  if (e.finished) throw std::logic_error("WebPAnimation::Finish twice");
  e.finished = true;
  std::vector<std::uint8_t> out;
  out.reserve(12 + 18 + 14 + e.frames.size());
  PutTag(out, "RIFF");
  Put32(out, static_cast<std::uint32_t>(4 + 18 + 14 + e.frames.size()));
  PutTag(out, "WEBP");
  PutTag(out, "VP8X");
  Put32(out, 10);
  out.push_back(static_cast<std::uint8_t>(0x02 | (e.alpha ? 0x10 : 0)));  // animation, alpha
  Put24(out, 0);
  Put24(out, e.width - 1);
  Put24(out, e.height - 1);
  PutTag(out, "ANIM");
  Put32(out, 6);
  Put32(out, 0);     // background: transparent
  out.push_back(0);  // loop count 0: forever
  out.push_back(0);
  out.insert(out.end(), e.frames.begin(), e.frames.end());
  std::vector<std::uint8_t>().swap(e.frames);
  return out;
}

#else

bool WebPAvailable() noexcept { return false; }

struct WebPAnimation::Encoder {};

WebPAnimation::WebPAnimation(std::uint32_t, std::uint32_t) {
  throw std::runtime_error("this vistrelle was built without libwebp; use --format png");
}
WebPAnimation::~WebPAnimation() = default;
std::vector<std::uint8_t> WebPAnimation::Encode(const Image&) const { return {}; }
void WebPAnimation::AddEncoded(const std::vector<std::uint8_t>&, std::uint32_t) {}
std::vector<std::uint8_t> WebPAnimation::Finish() { return {}; }

#endif

}  // namespace vistrelle::cli
