#pragma once
// The compositing steps the animation formats share, on straight-alpha RGBA.
#include <cstdint>
#include <string>

#include "authoring/import/animation_import.hpp"
#include "format/png/png.hpp"

namespace vistrelle::detail {

struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A blank (fully transparent) canvas; refuses an empty one or one of more
// than `limits.maxCanvasPixels`.
Image BlankCanvas(std::uint32_t width, std::uint32_t height, const ImportLimits& limits);

// Throws Error(Layer::Clip) naming `what` when the canvas is empty or
// too large, or `frames` canvases of this size and the importer's `working`
// ones (the canvas it composes on, a copy kept for disposal) would exceed
// `limits.maxSamples`.
void CheckImportBudget(std::uint64_t frames, std::uint32_t width, std::uint32_t height, const std::string& what,
                       const ImportLimits& limits, std::uint64_t working = 0);

// Throws Error(Layer::Clip), over the limit, naming `what` when an
// animation has more than kMaxClipFrames frames.
void CheckImportFrames(std::uint64_t frames, const std::string& what);

// `rect` cleared to transparent black.
void ClearRect(Image& canvas, const Rect& rect);

// `source` (rect.width x rect.height) at rect: replacing, or alpha-composited
// over what is there ("over", straight alpha, exact integer arithmetic).
void Place(Image& canvas, const Image& source, const Rect& rect, bool over);

}  // namespace vistrelle::detail
