// Animated GIF through giflib's record-level reader, so that every size is
// checked against the logical screen before anything is allocated for it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authoring/import/canvas_compose.hpp"
#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"

#if VISTRELLE_HAVE_GIF
#include <gif_lib.h>
#endif

namespace vistrelle {

#if VISTRELLE_HAVE_GIF

namespace {

// The read cursor handed to giflib as its user data. ReadMemory keeps `at` from passing the end of
// bytes, and errors report it as their offset.
struct MemoryInput {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* into, int wanted) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  // Clamped to what is left: with 3 bytes remaining, a request for 8 copies 3 and returns 3.
  // giflib takes a short count as a failed read, so truncation surfaces as GIF_ERROR in the
  // caller.
  const std::size_t n = std::min(static_cast<std::size_t>(wanted < 0 ? 0 : wanted), in->bytes.size() - in->at);
  std::memcpy(into, in->bytes.data() + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

// Closes the decoder on every exit, including the throws from inside the record loop. A close
// error is dropped because a deleter has no way to report it.
struct GifCloser {
  void operator()(GifFileType* gif) const noexcept {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

[[noreturn]] void Fail(const std::string& what, const MemoryInput& in) {
  throw Error(Layer::Clip, "GIF: " + what, in.at);
}

[[noreturn]] void FailGif(const GifFileType* gif, const MemoryInput& in, const std::string& during) {
  const char* text = GifErrorString(gif->Error);
  // Having consumed all the input is taken as a hint that the file was cut short. GifErrorString
  // can return null for a code it doesn't know, hence the fallback text.
  Fail(during + ": " + (text ? text : "unreadable") + (in.at == in.bytes.size() ? " (the file ends too early)" : ""),
       in);
}

}  // namespace

ImportedClip ImportGif(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
  MemoryInput in{bytes};
  int error = 0;
  // giflib keeps the address of `in`, so `in` is declared first and outlives the handle.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&in, ReadMemory, &error));
  if (!gif) {
    const char* text = GifErrorString(error);
    Fail(std::string("not a readable GIF: ") + (text ? text : "unknown error"), in);
  }
  const auto screenW = static_cast<std::uint32_t>(gif->SWidth);
  const auto screenH = static_cast<std::uint32_t>(gif->SHeight);
  ImportedClip clip;
  clip.canvasWidth = screenW;
  clip.canvasHeight = screenH;
  clip.delaySource = "centiseconds";
  // One canvas persists across the whole loop, and each image is painted onto what earlier ones
  // left. It starts transparent; the file's background colour is not used.
  Image canvas = detail::BlankCanvas(screenW, screenH, limits);
  // Holds the settings from the latest graphic control extension until an image consumes them.
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::vector<GifPixelType> raster;

  // Only the terminator record ends the loop normally, so a file that stops without one fails even
  // if all its images were read.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) FailGif(gif.get(), in, "reading the next record");
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) FailGif(gif.get(), in, "reading an extension");
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        // block[0] is the length of the sub-block and its data starts at the next byte.
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR)
          Fail("a graphic control extension is malformed", in);
      }
      // The remaining sub-blocks have to be read through before the next record can be; giflib
      // sets block to null at the end of the chain. Extensions of other kinds are skipped by this
      // same loop.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) FailGif(gif.get(), in, "reading an extension");
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) Fail("unknown record type", in);

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) FailGif(gif.get(), in, "reading an image descriptor");
    // giflib also copies each descriptor onto a list for its whole-file
    // reader, reallocating the list one entry longer every time: where the
    // allocator moves it (the sanitizers' always do), that is time in the
    // square of the frame count. Nothing here reads the list, so it is
    // emptied after each descriptor (the count too, which indexes it).
    GifFreeSavedImages(gif.get());
    gif->ImageCount = 0;
    const GifImageDesc& d = gif->Image;
    const std::size_t index = clip.frames.size();
    const std::string frame = "frame " + std::to_string(index + 1);
    if (d.Width <= 0 || d.Height <= 0) Fail(frame + " is empty", in);
    const detail::Rect rect{static_cast<std::uint32_t>(d.Left), static_cast<std::uint32_t>(d.Top),
                            static_cast<std::uint32_t>(d.Width), static_cast<std::uint32_t>(d.Height)};
    // The pixel loop and ClearRect index the canvas without checks of their own and depend on this
    // test. Touching the edge is allowed: on a screen 100 wide, left 60 with width 40 passes and
    // width 41 fails. The sums are made in 64 bits so that they can't wrap.
    if (d.Left < 0 || d.Top < 0 || std::uint64_t{rect.x} + rect.width > screenW ||
        std::uint64_t{rect.y} + rect.height > screenH)
      Fail(frame + " (" + std::to_string(d.Width) + " x " + std::to_string(d.Height) + " at " + std::to_string(d.Left) +
               "," + std::to_string(d.Top) + ") leaves the " + std::to_string(screenW) + " x " +
               std::to_string(screenH) + " screen",
           in);
    // A frame's own colour table takes precedence over the one shared by the file; either may be
    // absent.
    const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (colours == nullptr) Fail(frame + " has no colour table", in);
    // The number of frames isn't known in advance, so both limits are tested again for each image,
    // before its raster is allocated. Every stored frame is a full canvas, however small its
    // rectangle, which is why the budget uses the screen size.
    detail::CheckImportFrames(index + 1, "GIF");
    // The frames so far and this one, the working canvas and its dispose-previous copy.
    detail::CheckImportBudget(index + 1, screenW, screenH, "GIF", limits, 2);

    raster.assign(std::size_t{rect.width} * rect.height, 0);
    auto readRow = [&](std::uint32_t row) {
      if (DGifGetLine(gif.get(), raster.data() + std::size_t{row} * rect.width, d.Width) == GIF_ERROR)
        FailGif(gif.get(), in, frame + ", row " + std::to_string(row));
    };
    // Interlaced rows arrive in four passes. For height 10 the order is 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9. Each is stored at its final position, so the raster ends up in
    // top-to-bottom order either way.
    if (d.Interlace) {
      static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
      static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t row = kStart[pass]; row < rect.height; row += kStep[pass]) readRow(row);
    } else {
      for (std::uint32_t row = 0; row < rect.height; ++row) readRow(row);
    }

    const int disposal = control.DisposalMode;
    std::vector<std::uint8_t> previous;
    // The copy must be taken before any pixel of this frame is drawn, and is made only when
    // disposal will need it.
    if (disposal == DISPOSE_PREVIOUS) previous = canvas.rgba;
    for (std::uint32_t y = 0; y < rect.height; ++y) {
      for (std::uint32_t x = 0; x < rect.width; ++x) {
        const int i = raster[std::size_t{y} * rect.width + x];
        // Tested before the range check, so a transparent index may lie beyond the colour table.
        // Without transparency the value is -1, which no pixel matches.
        if (i == control.TransparentColor) continue;
        if (i >= colours->ColorCount)
          Fail(frame + " uses colour " + std::to_string(i) + " of a " + std::to_string(colours->ColorCount) +
                   "-colour table",
               in);
        const GifColorType& c = colours->Colors[i];
        std::uint8_t* p = canvas.rgba.data() + (std::size_t{rect.y + y} * screenW + rect.x + x) * 4;
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        // Drawn pixels are fully opaque and skipped ones keep what was there, so canvas alpha is
        // only ever 0 or 255 and no blending is needed.
        p[3] = 255;
      }
    }
    // Stored before disposal, which changes only what the next frame is drawn over.
    clip.frames.push_back(canvas);
    // Hundredths of a second become milliseconds: 7 is stored as 70. A delay of 0 stays 0.
    clip.delays.push_back(std::int64_t{control.DelayTime} * 10);
    // Background disposal clears just this frame's rectangle, to transparent. Any other method
    // besides restore-previous leaves the canvas as drawn.
    if (disposal == DISPOSE_BACKGROUND)
      detail::ClearRect(canvas, rect);
    else if (disposal == DISPOSE_PREVIOUS)
      canvas.rgba = std::move(previous);
    // A graphic control extension governs the one image that follows it.
    control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  // Reached when the terminator came after nothing but extensions, or straight away.
  if (clip.frames.empty()) Fail("the file holds no image", in);
  return clip;
}

#else

// Keeps the same signature, so callers build without giflib and get an error at run time.
ImportedClip ImportGif(std::span<const std::uint8_t>, const ImportLimits&) {
  throw Error(Layer::Clip, "GIF: this build has no giflib");
}

#endif

}  // namespace vistrelle
