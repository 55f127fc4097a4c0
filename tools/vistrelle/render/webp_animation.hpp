#pragma once
// An animated WebP built frame by frame: lossless with full alpha, looping
// forever, one whole-canvas frame per frame-table entry. libwebp encodes each
// frame as a still; the frames go into the file as they come (in time linear
// in their number), not through libwebp's animation encoder, which merges a
// frame identical to its predecessor into one longer frame (the default
// clip's last two), so a player would no longer see the frame table.
#include <cstdint>
#include <memory>
#include <vector>

#include "format/png/png.hpp"

namespace vistrelle::cli {

// False when the tool was built without libwebp.
bool WebPAvailable() noexcept;

// The largest canvas side the WebP format can carry.
inline constexpr std::uint32_t kWebPMaxSide = 16383;
// The longest frame duration it can carry (24 bits of milliseconds).
inline constexpr std::uint32_t kWebPMaxDurationMs = (1u << 24) - 1;

class WebPAnimation {
 public:
  // Throws std::runtime_error when the canvas cannot be encoded.
  WebPAnimation(std::uint32_t width, std::uint32_t height);
  ~WebPAnimation();
  WebPAnimation(const WebPAnimation&) = delete;
  WebPAnimation& operator=(const WebPAnimation&) = delete;

  // `frame` has the canvas size; it shows for `durationMs` milliseconds.
  void Add(const Image& frame, std::uint32_t durationMs) { AddEncoded(Encode(frame), durationMs); }
  // Add in two steps: Encode compresses one frame on its own and may run on
  // several threads at once; AddEncoded then puts the frames into the file in
  // their order. The bytes are the same either way.
  std::vector<std::uint8_t> Encode(const Image& frame) const;
  void AddEncoded(const std::vector<std::uint8_t>& encoded, std::uint32_t durationMs);
  // The whole file; the animation takes no more frames afterwards.
  std::vector<std::uint8_t> Finish();

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder_;
};

}  // namespace vistrelle::cli
