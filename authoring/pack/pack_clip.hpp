#pragma once
// Authoring: a clip's settings and frames in, the package bytes out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module/common/clip_name.hpp"
#include "vistrelle/identity.hpp"
#include "format/png/png.hpp"

namespace vistrelle {

struct FramePosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct ClipSettings {
  std::string name;                      // display name, UTF-8; also the module's file name
  std::vector<std::int64_t> delays{80};  // one value for every frame, or one per frame
  std::int64_t layer = 0;
  std::int64_t repeatOffsetX = 0;
  std::int64_t repeatOffsetY = 0;
  std::vector<FramePosition> positions;      // empty: every frame at 0,0; else one per frame
  std::optional<std::uint32_t> canvasWidth;  // default: the frames' common size
  std::optional<std::uint32_t> canvasHeight;
  std::string company{kDefaultCompany};  // the Windows version block's (vistrelle build)
  std::string copyright{kDefaultCopyright};
};

// What a settings file (or a command line) gives: a member is set only when
// it was given, so that what was not given can come from elsewhere.
struct GivenClipSettings {
  std::optional<std::string> name;
  std::optional<std::vector<std::int64_t>> delays;
  std::optional<std::int64_t> layer;
  std::optional<std::int64_t> repeatOffsetX;
  std::optional<std::int64_t> repeatOffsetY;
  std::optional<std::vector<FramePosition>> positions;
  std::optional<std::uint32_t> canvasWidth;  // both or neither
  std::optional<std::uint32_t> canvasHeight;
  std::optional<std::string> company;
  std::optional<std::string> copyright;

  // `settings` with every given member put over it.
  ClipSettings Over(ClipSettings settings) const;
};

// Reads a clip settings file: {"Name": ..., "Delay": 80 | [..], "Layer": 0,
// "Repeat_Offset_X": 0, "Repeat_Offset_Y": 0, "Positions": [[x,y],..],
// "Canvas": [w,h], "Company": .., "Copyright": ..}. "Company" and "Copyright"
// are the Windows version block's. Throws Error(Layer::Clip).
GivenClipSettings ParseGivenClipSettings(std::string_view json);
// The same over the defaults.
ClipSettings ParseClipSettings(std::string_view json);


struct PackedClip {
  std::string configText;
  std::vector<std::vector<std::uint8_t>> framePngs;  // frame order (PackClip over held frames only)
  std::vector<std::uint8_t> stream;                  // the object-graph stream
  std::vector<std::uint8_t> package;                 // the container around it
  std::uint32_t canvasWidth = 0;
  std::uint32_t canvasHeight = 0;
  std::vector<ImageSize> frameSizes;  // frame order, as read
};

class FrameFeed;

// Normalises every frame to the stored PNG form (in parallel when `threads`
// allows), writes the config and the stream, and compresses it. What it
// writes, the readers accept (DecodeImageSet, CheckRelations' required checks,
// ClipView): anything else is refused with Error(Layer::Clip), among it
// a number of the settings outside the frame table's range (FitsConfigInteger;
// a delay of 0 or below is within it). A fault of one frame, a delay given
// per frame included, has the frame's index as its record; the first fault in
// frame order is the one reported.
PackedClip PackClip(const ClipSettings& settings, std::span<const Image> frames, unsigned threads = 0);

// The same, with the frames taken from `frames` as the workers get to them:
// only the frames being worked on are held, never all of them (see
// frame_feed.hpp), and `framePngs` stays empty (the stream holds the bytes).
// An exception from the feed is passed on once the frames before it are done.
PackedClip PackClip(const ClipSettings& settings, FrameFeed& frames, unsigned threads = 0);

}  // namespace vistrelle
