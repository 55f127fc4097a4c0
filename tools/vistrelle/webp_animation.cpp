/*
 * Builds a looping lossless animation in memory. The constructor fixes the canvas and the encoder
 * settings, each Add compresses one full-canvas frame and appends it to the mux, and Finish turns
 * the mux into the bytes of a file. Frames play in the order they were added, and after Finish
 * both calls throw. Without libwebp a second set of definitions is compiled, whose constructor
 * throws, so a caller can ask WebPAvailable first.
 */
#include "webp_animation.hpp"

#include <stdexcept>
#include <string>

#if VISTRELLE_HAVE_WEBP
#include <webp/encode.h>
#include <webp/mux.h>
#endif

namespace vistrelle::cli {

#if VISTRELLE_HAVE_WEBP

bool WebPAvailable() noexcept { return true; }

struct WebPAnimation::Encoder {
  WebPMux* mux = nullptr;
  WebPConfig config{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool finished = false;
};

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("WebP encoder: " + what); }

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
  // The stride is in bytes, four per RGBA pixel: a frame 320 wide has rows of 1280.
  const bool ok = WebPPictureImportRGBA(&picture, frame.rgba.data(), static_cast<int>(frame.width * 4)) &&
                  WebPEncode(&config, &picture);
  // The error code and the bytes are taken out before the cleanup, and the throw comes after it,
  // so a failed encode still releases the picture and the writer.
  const int error = picture.error_code;
  WebPPictureFree(&picture);
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) Fail("cannot encode a frame (error " + std::to_string(error) + ")");
  return bytes;
}

}  // namespace

WebPAnimation::WebPAnimation(std::uint32_t width, std::uint32_t height) : encoder_(std::make_unique<Encoder>()) {
  // Checked before the sizes are narrowed to int for the library.
  if (width == 0 || height == 0 || width > kWebPMaxSide || height > kWebPMaxSide)
    throw std::runtime_error("a WebP canvas of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is empty or too large (at most " + std::to_string(kWebPMaxSide) +
                             " per side)");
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
  e.mux = WebPMuxNew();
  if (!e.mux) Fail("out of memory");
  const WebPMuxAnimParams params = {0 /* transparent */, 0 /* loop forever */};
  if (WebPMuxSetAnimationParams(e.mux, &params) != WEBP_MUX_OK ||
      WebPMuxSetCanvasSize(e.mux, static_cast<int>(width), static_cast<int>(height)) != WEBP_MUX_OK)
    Fail("cannot set up the animation");
  e.width = width;
  e.height = height;
}

WebPAnimation::~WebPAnimation() {
  // The mux is a C handle that the Encoder does not free itself; it is kept past Finish and
  // released here.
  if (encoder_ && encoder_->mux) WebPMuxDelete(encoder_->mux);
}

void WebPAnimation::Add(const Image& frame, std::uint32_t durationMs) {
  Encoder& e = *encoder_;
  if (e.finished) throw std::logic_error("WebPAnimation::Add after Finish");
  if (frame.width != e.width || frame.height != e.height) throw std::logic_error("frame size differs from the canvas");
  if (durationMs == 0 || durationMs > kWebPMaxDurationMs)
    throw std::runtime_error("a frame duration of " + std::to_string(durationMs) + " ms cannot be stored");
  const std::vector<std::uint8_t> still = EncodeStill(frame, e.config);
  WebPMuxFrameInfo info{};
  info.bitstream = {still.data(), still.size()};
  info.x_offset = 0;
  info.y_offset = 0;
  info.duration = static_cast<int>(durationMs);
  info.id = WEBP_CHUNK_ANMF;
  // Each frame covers the whole canvas and replaces what was there.
  info.dispose_method = WEBP_MUX_DISPOSE_NONE;
  // Without blending, a transparent pixel replaces the one before it instead of letting the
  // previous frame show through.
  info.blend_method = WEBP_MUX_NO_BLEND;
  // The 1 makes the mux copy the bitstream, which is needed because `still` is gone when Add
  // returns.
  if (WebPMuxPushFrame(e.mux, &info, 1) != WEBP_MUX_OK) Fail("cannot add a frame");
}

std::vector<std::uint8_t> WebPAnimation::Finish() {
  Encoder& e = *encoder_;
  if (e.finished) throw std::logic_error("WebPAnimation::Finish twice");
  // Set before assembling, so a failed attempt also closes the object to further calls.
  e.finished = true;
  WebPData data;
  WebPDataInit(&data);
  if (WebPMuxAssemble(e.mux, &data) != WEBP_MUX_OK) Fail("cannot assemble the file");
  // Copied out first, since WebPDataClear frees the library's buffer.
  std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return bytes;
}

#else

bool WebPAvailable() noexcept { return false; }

struct WebPAnimation::Encoder {};

// No object can be constructed in this build, so the empty Add and Finish below are never reached
// and only complete the class.
WebPAnimation::WebPAnimation(std::uint32_t, std::uint32_t) {
  throw std::runtime_error("this vistrelle was built without libwebp; use --format png");
}
WebPAnimation::~WebPAnimation() = default;
void WebPAnimation::Add(const Image&, std::uint32_t) {}
std::vector<std::uint8_t> WebPAnimation::Finish() { return {}; }

#endif

}  // namespace vistrelle::cli
