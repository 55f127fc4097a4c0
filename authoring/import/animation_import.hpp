#pragma once
// Frames read from the animation files artists already have (animated GIF,
// APNG, animated WebP, sprite sheets), ready for PackClip.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/pack/pack_clip.hpp"
#include "format/png/png.hpp"

namespace vistrelle {

struct ImportedClip {
  std::uint32_t canvasWidth = 0;
  std::uint32_t canvasHeight = 0;
  std::vector<Image> frames;
  // Milliseconds, one per frame; 0 where the file gives the frame no delay
  // (the caller asks for one rather than guess).
  std::vector<std::int64_t> delays;
  // Empty: every frame covers the canvas at 0,0 (animations, composed as a
  // viewer shows them). Else one per frame (trimmed sprite-sheet frames).
  std::vector<FramePosition> positions;
  std::string delaySource;  // how the file gave its delays, for messages: "0 cs", "0/100 s", ...
};

// The decoded samples an import may produce in all, over every frame; more
// is refused before the frames are made.
inline constexpr std::uint64_t kMaxImportedSamples = std::uint64_t{1} << 30;

// What one import may cost: every check is made from the headers, before
// the memory is taken. Lower limits serve tests and fuzzing.
struct ImportLimits {
  std::uint64_t maxSamples = kMaxImportedSamples;   // bytes of RGBA over all frames
  std::uint64_t maxCanvasPixels = kMaxImagePixels;  // one canvas
};

enum class AnimationKind { None, Gif, Apng, WebP };

// From the first bytes: "GIF8", a PNG with an acTL chunk before its image
// data, "RIFF....WEBP". A PNG without acTL is None (a plain frame).
AnimationKind DetectAnimation(std::span<const std::uint8_t> bytes) noexcept;

const char* AnimationKindName(AnimationKind kind) noexcept;

// Every frame of an animated GIF, composed on its logical screen as a viewer
// shows it: disposal (none, background, previous), the transparent index and
// each frame's offset; delays from centiseconds (exact). Throws
// Error(Layer::Clip) for a damaged or truncated file, a frame that
// leaves the screen, a pixel index outside its colour table.
ImportedClip ImportGif(std::span<const std::uint8_t> bytes, const ImportLimits& limits = {});

// Every frame of an APNG (fcTL with IDAT or fdAT), composed on the canvas with
// its dispose and blend operations; delays num/den seconds in milliseconds,
// refused where that is not a whole number. A damaged animation (a CRC, a
// sequence number, a frame without data, a frame count that does not match
// acTL) is refused as a whole, never cut to its first frame.
ImportedClip ImportApng(std::span<const std::uint8_t> bytes, const ImportLimits& limits = {});

// Every frame of an animated (or still) WebP, composed exactly as libwebp's
// animation decoder composes them, in time linear in the frames. Throws
// Error(Layer::Clip) when libwebp refuses the file, or when this build
// has no libwebp.
ImportedClip ImportWebP(std::span<const std::uint8_t> bytes, const ImportLimits& limits = {});

// Dispatches on DetectAnimation; throws for None.
ImportedClip ImportAnimation(std::span<const std::uint8_t> bytes, const ImportLimits& limits = {});

}  // namespace vistrelle
